#include "common/text_to_int.h"

#include <gtest/gtest.h>

#include <optional>

namespace nubrik {
namespace {

struct Case {
  const char* text;
  std::optional<std::int32_t> expected;
};

TEST(TextToInt, ConvertsOrFailsAsTheRulesSay) {
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"80", 80},
      {"0080", 80},
      {"0050", 50},  // leading zeros never mean octal
      {"+80", 80},
      {"   80", 80},  // leading blanks
      {"$FF", 255},
      {"0xff", 255},
      {"0XfF", 255},
      {"xFF", 255},
      {"XFF", 255},
      {"$50", 80},
      {"0x1F90", 8080},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", -2147483647 - 1},
      {"$FFFFFFFF", -1},
      {"$00000000FF", 255},  // leading zeros are not significant
      {"-1", -1},
      {"70000", 70000},
      // failures
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t80", std::nullopt},  // only 0x20 is skipped
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"x", std::nullopt},
      {"-$10", std::nullopt},
      {"+0x10", std::nullopt},
      {"12 ", std::nullopt},
      {"1.5", std::nullopt},
      {"80x", std::nullopt},
      {"eighty", std::nullopt},
      {"abc", std::nullopt},
      {"true", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},  // nine significant digits
      {"$FG", std::nullopt},
      {"- 1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
    EXPECT_EQ(TextToInt(c.text), c.expected);
  }
}

TEST(TextToInt, StopsAtNothingButTheTextsEnd) {
  // An embedded NUL is a character like any other, not an end.
  EXPECT_EQ(TextToInt(std::string_view("12\0", 3)), std::nullopt);
}

}  // namespace
}  // namespace nubrik
