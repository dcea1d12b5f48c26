#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "forms/ansi_text.h"
#include "forms/dialogs.h"

namespace nubrik::forms {
namespace {

TEST(ErrorBoxText, AppendsAPeriodUnlessTheLastCharacterSortsAtOrBeforeIt) {
  struct Case {
    const char* utf8;
    const char* expectedUtf8;
  };
  const Case cases[] = {
      {"", ""},
      {"Access denied", "Access denied."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"(see log)", "(see log)"},
      {"value -", "value -"},
      {"trailing blank ", "trailing blank "},
      {"a,", "a,"},
      {"path/", "path/."},
      {"0", "0."},
      {"C:\\nubrik.ini", "C:\\nubrik.ini."},
      // A Japanese ending: its lead byte sorts after ".".
      {"C:\\nubrik.ini に書き込めません", "C:\\nubrik.ini に書き込めません."},
      {"設定", "設定."},
      // A trail byte 0x5C ("\") must not be read as the last character.
      {"ソ", "ソ."},
      // The ideographic full stop is not ".".
      {"終わり。", "終わり。."},
      {"ｱ", "ｱ."},  // a single-byte katakana, 0xB1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(AnsiToUtf8(ErrorBoxText(Utf8ToAnsi(c.utf8))), c.expectedUtf8);
  }
}

TEST(AnsiText, RunsInTheJapaneseCodePage) {
  // The tests above mean something only under code page 932.
  ASSERT_EQ(GetACP(), 932u);
  EXPECT_EQ(Utf8ToAnsi("設定"), "\x90\xDD\x92\xE8");
  EXPECT_EQ(AnsiToUtf8("\x90\xDD\x92\xE8"), "設定");
}

TEST(LastCharOffset, StepsOverDoubleByteCharacters) {
  struct Case {
    std::string ansi;
    std::size_t expected;
  };
  const Case cases[] = {
      {"a", 0},
      {"abc", 2},
      {"\x83\x5C", 0},
      {"a\x83\x5C", 1},
      {"\x83\x5C\x83\x5C", 2},
      {"\x83\x5C"
       "a",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    EXPECT_EQ(LastCharOffset(c.ansi), c.expected);
  }
}

}  // namespace
}  // namespace nubrik::forms
