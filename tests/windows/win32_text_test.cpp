// The Win32 text rules: double-byte characters in path scans, the user
// locale's case-insensitive comparison, and the conversions between UTF-8
// and the ANSI code page. Run with the ANSI code page 932 (Shift-JIS).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/text.h"
#include "windows/shift_jis.h"

namespace nubrik::platform {
namespace {

using namespace nubrik::testing::sjis;

class CodePage932Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::GetACP() != 932)
      GTEST_SKIP() << "the ANSI code page is not 932; run with LC_ALL=ja_JP.UTF-8";
  }
};

TEST_F(CodePage932Test, CharLengthStepsOverDoubleByteCharacters) {
  // 表 and ソ end in 0x5C, the backslash: a scan must never stop there.
  const std::string text = std::string("a") + kHyo + "\\" + kSo;
  struct Case {
    std::size_t position;
    std::size_t expected;
  };
  const Case cases[] = {{0, 1}, {1, 2}, {3, 1}, {4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(CharLengthAt(text, c.position), c.expected);
  }
  // A lead byte without its trail byte stands alone.
  EXPECT_EQ(CharLengthAt(std::string_view(kHyo, 1), 0), 1u);
}

TEST_F(CodePage932Test, KeysCompareIgnoringLetterCaseOnly) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"ASCII case", "Sub\\B.TXT", "sub\\b.txt", true},
      {"full-width case", kFullWidthA, kFullWidthSmallA, true},
      {"full-width against half-width", std::string(kFullWidthA), "A", false},
      {"hiragana against katakana", kHiraganaA, kKatakanaA, false},
      {"double-byte names", std::string(kHyo) + "\\" + kSo + ".TXT",
       std::string(kHyo) + "\\" + kSo + ".txt", true},
      {"NUL has no weight, but counts", std::string("a.txt\0", 6), std::string("a.txt\1", 6),
       false},
      {"control bytes must match", std::string("a\1b"), std::string("a\2b"), false},
      {"different lengths", "a.txt", std::string("a.txt\0", 6), false},
      {"empty", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualIgnoringCase(c.b, c.a), c.equal);
    if (c.equal) {
      EXPECT_EQ(CaseFoldKey(c.a), CaseFoldKey(c.b));
    }
  }
}

TEST_F(CodePage932Test, CharactersThatCompareEqualShareTheirFoldKey) {
  // Every character of the code page, in the order of its fold key. Each
  // neighbour pair must compare as its keys do: equal keys equal, and the
  // one whose key sorts first less. The comparison's order being consistent,
  // characters with different keys then never compare equal, so the
  // publication's index, which finds keys by their fold key, misses none.
  std::vector<std::pair<std::string, std::string>> keyed;  // fold key, character
  auto add = [&keyed](std::string character) {
    keyed.emplace_back(CaseFoldKey(character), std::move(character));
  };
  for (int single = 0x20; single <= 0xFF; ++single) {
    if (single != 0x7F && !::IsDBCSLeadByte(static_cast<BYTE>(single))) {
      add(std::string(1, static_cast<char>(single)));
    }
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!::IsDBCSLeadByte(static_cast<BYTE>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const char pair[] = {static_cast<char>(lead), static_cast<char>(trail)};
      wchar_t wide[2];
      if (::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, pair, 2, wide, 2) == 1) {
        add(std::string(pair, 2));
      }
    }
  }
  std::sort(keyed.begin(), keyed.end());
  int sharing = 0;
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    const std::string& a = keyed[i - 1].second;
    const std::string& b = keyed[i].second;
    const bool sameKey = keyed[i - 1].first == keyed[i].first;
    sharing += sameKey ? 1 : 0;
    const int order =
        ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                         b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(order, sameKey ? CSTR_EQUAL : CSTR_LESS_THAN)
        << ::testing::PrintToString(a) << " / " << ::testing::PrintToString(b);
  }
  // Ａ and ａ, Α and α, and the characters encoded twice among them.
  EXPECT_GT(sharing, 100);
  EXPECT_EQ(CaseFoldKey("\xED\x40"), CaseFoldKey("\xFA\x5C"));  // 纊 twice
}

TEST_F(CodePage932Test, Utf8ConvertsToTheCodePageOnlyWithoutLoss) {
  struct Case {
    const char* name;
    std::string utf8;
    bool exact;
    std::string ansi;
  };
  const Case cases[] = {
      {"ASCII", "/a b.txt", true, "/a b.txt"},
      {"Japanese", "/\xE8\xB3\x87\xE6\x96\x99.txt", true, std::string("/") + kShiryo + ".txt"},
      {"trail byte 0x5C", "\xE8\xA1\xA8\xE3\x82\xBD", true, std::string(kHyo) + kSo},
      {"empty", "", true, ""},
      {"e acute has no exact form", "caf\xC3\xA9", false, ""},
      {"euro sign", "\xE2\x82\xAC", false, ""},
      {"outside the basic plane", "\xF0\x9F\x98\x80", false, ""},
      {"cut sequence", "\xE8\xB3", false, ""},
      {"overlong slash", "\xC0\xAF", false, ""},
      {"Shift-JIS bytes are no UTF-8", kShiryo, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ansi = "untouched";
    EXPECT_EQ(Utf8ToAnsiExact(c.utf8, &ansi), c.exact);
    EXPECT_EQ(ansi, c.exact ? c.ansi : "untouched");
  }
}

TEST_F(CodePage932Test, MessagesAndNamesConvertBothWays) {
  EXPECT_EQ(Utf8ToAnsi("\xE8\xB3\x87\xE6\x96\x99"), kShiryo);
  EXPECT_EQ(AnsiToUtf8(std::string(kShiryo) + "\\" + kHyo),
            "\xE8\xB3\x87\xE6\x96\x99\\\xE8\xA1\xA8");
  EXPECT_EQ(AnsiToUtf8("plain"), "plain");
}

TEST_F(CodePage932Test, CharsetIsNamedForBrowsers) { EXPECT_EQ(AnsiCharsetName(), "Shift_JIS"); }

}  // namespace
}  // namespace nubrik::platform
