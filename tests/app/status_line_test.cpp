#ifndef _WIN32
#include "app/posix/status_line.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace nubrik {
namespace {

using Clock = std::chrono::steady_clock;

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    previous_ = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  }
  void TearDown() override { std::setlocale(LC_CTYPE, previous_.c_str()); }

  // A transfer under way since `start_`.
  Transfer Running(std::uint64_t id, const std::string& key, std::uint64_t sent,
                   std::uint64_t length, const std::string& peer = "192.0.2.7") {
    Transfer transfer;
    transfer.Id = id;
    transfer.Key = key;
    transfer.PeerAddress = peer;
    transfer.Sent = sent;
    transfer.Length = length;
    transfer.Started = start_;
    return transfer;
  }
  Transfer Ended(Transfer transfer, TransferEnd end) {
    transfer.End = end;
    transfer.Ended = start_ + std::chrono::seconds(1);
    return transfer;
  }
  // The rates after one second of these transfers.
  TransferRates RatesAfterOneSecond(const std::vector<Transfer>& transfers) {
    TransferRates rates;
    rates.Update(transfers, start_ + std::chrono::seconds(1));
    return rates;
  }

  std::string previous_;
  Clock::time_point start_ = Clock::time_point() + std::chrono::hours(1);
};

TEST_F(StatusLineTest, AsManyTransfersAsFitTheWidth) {
  const Transfer iso = Running(1, "big.iso", 1 << 20, 4 << 20);
  const Transfer photo = Running(2, "sub/写真.jpg", 512 << 10, 1 << 20, "2001:DB8:0:0:0:0:0:1");
  const Transfer whole = Ended(Running(3, "a.zip", 3000, 3000), TransferEnd::kWhole);
  const Transfer cut = Ended(Running(4, "b.zip", 1000, 3000), TransferEnd::kCut);
  const std::string head = "転送 2件 1.5 MB/s";  // 17 columns
  const std::string isoItem = "big.iso 25% 1.0 MB/s 192.0.2.7";
  const std::string photoItem = "sub/写真.jpg 50% 512 KB/s 2001:DB8:0:0:0:0:0:1";
  struct Case {
    const char* name;
    std::vector<Transfer> transfers;
    int columns;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing under way: no line", {}, 80, ""},
      {"all fit", {iso, photo}, 200, head + " | " + isoItem + " | " + photoItem},
      {"the second does not fit", {iso, photo}, 80, head + " | " + isoItem + " | +1"},
      {"exactly as wide as the line",
       {iso, photo},
       static_cast<int>(TerminalColumnsOf(head + " | " + isoItem + " | " + photoItem)),
       head + " | " + isoItem + " | " + photoItem},
      {"one column less",
       {iso, photo},
       static_cast<int>(TerminalColumnsOf(head + " | " + isoItem + " | " + photoItem)) - 1,
       head + " | " + isoItem + " | +1"},
      {"none fits", {iso, photo}, 30, head + " | +2"},
      {"not even the count of the rest", {iso, photo}, 20, head},
      {"the head alone is cut between characters", {iso}, 4, "転送"},
      {"a wide character that would be cut is left out", {iso}, 3, "転"},
      {"ended ones say how",
       {whole, cut},
       200,
       "転送 0件 0 B/s | a.zip 完了 192.0.2.7 | b.zip 中断 33% 192.0.2.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line =
        StatusLineText(c.transfers, RatesAfterOneSecond(c.transfers), c.columns);
    EXPECT_EQ(line, c.expected);
    EXPECT_LE(TerminalColumnsOf(line), static_cast<std::size_t>(std::max(c.columns, 0)));
  }
}

TEST_F(StatusLineTest, NamesAndAddressesFromOutsideAreEscaped) {
  const std::vector<Transfer> transfers = {
      Running(1, "evil\x1b]0;title\x07.bin", 0, 10, "192.0.2.7\n")};
  const std::string line = StatusLineText(transfers, RatesAfterOneSecond(transfers), 200);
  EXPECT_EQ(line, "転送 1件 0 B/s | evil%1B]0;title%07.bin 0% 0 B/s 192.0.2.7%0A");
}

TEST_F(StatusLineTest, ColumnsOfWideNarrowAndUnreadableText) {
  EXPECT_EQ(TerminalColumnsOf(""), 0u);
  EXPECT_EQ(TerminalColumnsOf("abc"), 3u);
  EXPECT_EQ(TerminalColumnsOf("写真"), 4u);
  EXPECT_EQ(TerminalColumnsOf("ｱ"), 1u);  // a half-width katakana
  EXPECT_EQ(TerminalColumnsOf("a\xFF\xFE"), 3u);
}

}  // namespace
}  // namespace nubrik
#endif
