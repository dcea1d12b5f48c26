#ifndef _WIN32
#include "app/posix/qr_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubrik {
namespace {

constexpr char kFull[] = "\u2588";

// The line's characters, each one UTF-8 sequence.
std::vector<std::string> Characters(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size();) {
    const unsigned char lead = static_cast<unsigned char>(line[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(line.substr(i, length));
    i += length;
  }
  return out;
}

TEST(QrCodeLines, SquareCodeInsideALightMarginOfFourModules) {
  const std::vector<std::string> lines = QrCodeLines("http://192.0.2.7:8080/a.txt", false);
  // Version 2 (25 modules) for this length, with the margin: 33 wide, 17 lines.
  ASSERT_EQ(lines.size(), 17u);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    SCOPED_TRACE(row);
    const std::vector<std::string> cells = Characters(lines[row]);
    ASSERT_EQ(cells.size(), 33u);
    for (std::size_t column : {0u, 1u, 2u, 3u, 29u, 30u, 31u, 32u}) {
      // The last line's lower half lies below the code.
      EXPECT_EQ(cells[column], row + 1 < lines.size() ? kFull : "\u2580");
    }
    if (row < 2) {
      for (const auto& cell : cells) EXPECT_EQ(cell, kFull);
    }
  }
  // Line 2 holds the code's first two rows: the top-left finder's dark top
  // edge over its second row, dark at both ends and light between.
  const std::vector<std::string> third = Characters(lines[2]);
  EXPECT_EQ(third[3], kFull);
  EXPECT_EQ(third[4], " ");
  for (std::size_t column = 5; column < 10; ++column) EXPECT_EQ(third[column], "\u2584");
  EXPECT_EQ(third[10], " ");
}

TEST(QrCodeLines, TerminalLinesCarryTheirColoursAndTooLongTextGivesNothing) {
  const std::vector<std::string> plain = QrCodeLines("http://h/a", false);
  const std::vector<std::string> terminal = QrCodeLines("http://h/a", true);
  ASSERT_EQ(plain.size(), terminal.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(terminal[i], "\x1b[97;40m" + plain[i] + "\x1b[0m");
  }
  EXPECT_TRUE(QrCodeLines(std::string(3000, 'a'), false).empty());
  EXPECT_FALSE(QrCodeLines(std::string(2900, 'a'), false).empty());
}

}  // namespace
}  // namespace nubrik
#endif
