// The one reader of decimal digits and of dotted quads that the command line,
// the address in links and the port mapping's rules share.
#include "common/plain_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nubrik {
namespace {

TEST(ParseDecimalTest, DigitsOnlyUpToTheMaximumWithoutOverflow) {
  struct Case {
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"0", 10, 0},
      {"10", 10, 10},
      {"11", 10, std::nullopt},
      {"007", 10, 7},
      {"", 10, std::nullopt},
      {"+1", 10, std::nullopt},
      {"-0", 10, std::nullopt},
      {"1 ", 10, std::nullopt},
      {"0x1", 100, std::nullopt},
      {"2147483647", INT32_MAX, INT32_MAX},
      {"2147483648", INT32_MAX, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      // One more than the largest value must not wrap around to a small one.
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999999", UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " max " + std::to_string(c.max));
    EXPECT_EQ(ParseDecimal(c.text, c.max), c.expected);
  }
}

TEST(DottedQuadTest, ExactlyThreeDotsSplitAndPlainDecimalPartsRead) {
  struct Case {
    std::string text;
    bool splits;
    std::optional<std::uint32_t> value;  // of the plain reading
    bool leadingZero;
  };
  const Case cases[] = {
      {"192.168.0.1", true, 0xC0A80001, false},     {"0.0.0.0", true, 0, false},
      {"255.255.255.255", true, 0xFFFFFFFF, false}, {"010.1.1.1", true, 0x0A010101, true},
      {"1.2.3.00", true, 0x01020300, true},         {"256.1.1.1", true, std::nullopt, false},
      {"0001.1.1.1", true, std::nullopt, false},    {"1..2.3", true, std::nullopt, false},
      {"1.2.3.", true, std::nullopt, false},        {"+1.2.3.4", true, std::nullopt, false},
      {"0x7F.0.0.1", true, std::nullopt, false},    {"1.2.3", false, std::nullopt, false},
      {"1.2.3.4.5", false, std::nullopt, false},    {"", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitDottedQuad(c.text).has_value(), c.splits);
    const auto quad = ReadPlainDottedQuad(c.text);
    ASSERT_EQ(quad.has_value(), c.value.has_value());
    if (quad) {
      EXPECT_EQ(quad->value, *c.value);
      EXPECT_EQ(quad->leadingZero, c.leadingZero);
    }
  }
  const auto parts = SplitDottedQuad(" 1.+2..x");
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ((*parts)[0], " 1");
  EXPECT_EQ((*parts)[1], "+2");
  EXPECT_EQ((*parts)[2], "");
  EXPECT_EQ((*parts)[3], "x");
}

}  // namespace
}  // namespace nubrik
