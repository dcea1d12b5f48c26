#include "app/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace nubrik {
namespace {

TEST(WithControlsEscaped, EscapesC0DelAndTheUtf8FormsOfC1Only) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {std::string("a\0b", 3), "a%00b"},
      {"\x1B[2J\t\r\n\x7F", "%1B[2J%09%0D%0A%7F"},
      // U+0080, U+0085 (next line), U+009B (CSI), U+009F.
      {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", "%C2%80%C2%85%C2%9B%C2%9F"},
      // U+00A0 and other non-ASCII characters are text.
      {"\xC2\xA0\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC", "\xC2\xA0\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
      // A 0x80..0x9F byte that is not after 0xC2 is no C1 character in UTF-8.
      {"\xE2\x80\x9C", "\xE2\x80\x9C"},
      // A lone 0xC2 at the end, or before a control of its own.
      {"x\xC2", "x\xC2"},
      {"\xC2\x1B", "\xC2%1B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(WithControlsEscaped(c.text), c.shown);
  }
}

}  // namespace
}  // namespace nubrik
