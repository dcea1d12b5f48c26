// LookUp goes through the index beside the list; what it finds
// must be what a walk through the list with the case-blind comparison finds,
// whatever was added, removed and added again before.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/text.h"
#include "publication/fake_files.h"
#include "publication/publication.h"

namespace nubrik {
namespace {

using testing::FakeFiles;
using testing::Native;

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

struct Case {
  std::string stored;
  std::string asked;
  bool found;
};

void ExpectLookups(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->stored + " / " + c->asked);
    FakeFiles files;
    files.AddFile("/data/" + c->stored);
    Publication publication;
    publication.AddPath(Native("/data/" + c->stored));
    ASSERT_EQ(publication.Count(), 1u);
    std::optional<Publication::Match> match = publication.LookUp(c->asked);
    ASSERT_EQ(match.has_value(), c->found);
    if (match) {
      EXPECT_EQ(match->key, c->stored);
      EXPECT_EQ(match->baseFolder, Native("/data/"));
    }
  }
}

// The position that a walk from the first entry to the last finds: the rule
// that the index must keep.
std::optional<std::size_t> FirstEqualByWalking(const Publication& publication,
                                               const std::string& key) {
  for (std::size_t i = 0; i < publication.Count(); ++i) {
    if (platform::EqualIgnoringCase(publication.Entry(i), key)) return i;
  }
  return std::nullopt;
}

// One step of a scripted case: publish the file /data/NAME, remove the entry
// at a position, or look NAME up and expect a position (or nothing).
struct Step {
  enum Action { kAdd, kRemove, kFind } action;
  std::string name;
  std::optional<std::size_t> position;
};
Step Add(std::string name) { return {Step::kAdd, std::move(name), std::nullopt}; }
Step Remove(std::size_t position) { return {Step::kRemove, {}, position}; }
Step Find(std::string name, std::optional<std::size_t> position) {
  return {Step::kFind, std::move(name), position};
}

struct ScriptCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> keysAfter;  // the list once every step is done
};

void RunScripts(const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    Publication publication;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + ": " + step.name);
      switch (step.action) {
        case Step::kAdd:
          files.AddFile("/data/" + step.name);
          publication.AddPath(Native("/data/" + step.name));
          break;
        case Step::kRemove:
          publication.RemoveEntry(*step.position);
          break;
        case Step::kFind: {
          EXPECT_EQ(FirstEqualByWalking(publication, step.name), step.position);
          std::optional<Publication::Match> match = publication.LookUp(step.name);
          ASSERT_EQ(match.has_value(), step.position.has_value());
          if (match) {
            EXPECT_EQ(match->key, publication.Entry(*step.position));
          }
          break;
        }
      }
    }
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < publication.Count(); ++i) keys.push_back(publication.Entry(i));
    EXPECT_EQ(keys, c.keysAfter);
    // Whatever happened before, every entry, asked for in any case, is found
    // where the walk finds it.
    for (const std::string& key : c.keysAfter) {
      for (const std::string& asked : {key, AsciiUpper(key)}) {
        SCOPED_TRACE(asked);
        const std::optional<std::size_t> walked = FirstEqualByWalking(publication, asked);
        ASSERT_TRUE(walked.has_value());
        std::optional<Publication::Match> match = publication.LookUp(asked);
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->key, publication.Entry(*walked));
      }
    }
  }
}

TEST(LookUpTest, FirstMatchAndRemovalByPositionThroughTheIndex) {
  const std::vector<ScriptCase> cases = {
      {"the first of keys equal but for case wins",
       {Add("x.txt"), Add("X.TXT"), Find("X.txt", 0), Find("x.TXT", 0)},
       {"x.txt", "X.TXT"}},
      {"the first of the same key added twice wins",
       {Add("a.txt"), Add("b.txt"), Add("a.txt"), Find("A.TXT", 0), Find("B.txt", 1)},
       {"a.txt", "b.txt", "a.txt"}},
      {"a removal before the match moves it up",
       {Add("a.txt"), Add("b.txt"), Add("c.txt"), Remove(0), Find("C.TXT", 1), Remove(0),
        Find("c.txt", 0)},
       {"c.txt"}},
      {"removing the first of equal keys finds the next",
       {Add("x.txt"), Add("b.txt"), Add("X.TXT"), Remove(0), Find("x.txt", 1)},
       {"b.txt", "X.TXT"}},
      {"removing the first of three equal keys finds the second",
       {Add("a.txt"), Add("A.txt"), Add("a.TXT"), Remove(0), Find("a.txt", 0)},
       {"A.txt", "a.TXT"}},
      {"removing one between equal keys keeps the first",
       {Add("a.txt"), Add("A.TXT"), Add("a.TXT"), Remove(1), Find("A.txt", 0), Remove(0),
        Find("A.txt", 0)},
       {"a.TXT"}},
      {"removing the last equal key finds nothing",
       {Add("a.txt"), Add("b.txt"), Remove(0), Find("a.txt", std::nullopt), Find("b.txt", 0)},
       {"b.txt"}},
      {"re-added after its removal, a key is found at its new place",
       {Add("a.txt"), Add("b.txt"), Remove(0), Add("A.TXT"), Find("a.txt", 1)},
       {"b.txt", "A.TXT"}},
      {"re-added behind a surviving equal key, the survivor wins",
       {Add("a.txt"), Add("A.txt"), Remove(0), Add("a.txt"), Find("a.txt", 0), Remove(0),
        Find("a.txt", 0)},
       {"a.txt"}},
      {"emptied and filled again",
       {Add("a.txt"), Add("b.txt"), Remove(1), Remove(0), Find("a.txt", std::nullopt), Add("B.txt"),
        Add("a.txt"), Find("b.TXT", 0), Find("A.txt", 1)},
       {"B.txt", "a.txt"}},
      {"a removal beyond the end changes nothing",
       {Add("a.txt"), Remove(1), Find("A.txt", 0)},
       {"a.txt"}},
  };
  RunScripts(cases);
}

TEST(LookUpTest, AsciiCaseIsFolded) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"a.txt", "a.txt", true},
      {"Photo.JPG", "photo.jpg", true},
      {"photo.jpg", "PHOTO.JPG", true},
      {"a.txt", "b.txt", false},
      {"a.txt", "a.tx", false},
      {"a.txt", "a.txt ", false},
      // Decoded request paths may carry control bytes; a key never matches a
      // longer text that merely starts with it.
      {"a.txt", "a.txt\0"s, false},
      {"a.txt", "a.txt\x01", false},
      {"a.txt", "", false},
  };
  ExpectLookups(std::begin(cases), std::end(cases));
}

TEST(LookUpTest, FirstOfEqualKeysWins) {
  FakeFiles files;
  files.AddFile("/data/x.txt");
  files.AddFile("/data/X.TXT");
  Publication publication;
  publication.AddPath(Native("/data/x.txt"));
  publication.AddPath(Native("/data/X.TXT"));
  EXPECT_EQ(publication.LookUp("X.txt")->key, "x.txt");
  EXPECT_EQ(publication.LookUp("missing"), std::nullopt);
}

// Runs the test body under a UTF-8 character locale, as the program does in a
// UTF-8 environment, and restores the one in force before.
class Utf8LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::setlocale(LC_CTYPE, nullptr);
    for (const char* name : {"C.UTF-8", "C.utf8", "ja_JP.UTF-8", "ja_JP.utf8", "en_US.UTF-8"}) {
      if (std::setlocale(LC_CTYPE, name) != nullptr) return;
    }
    GTEST_SKIP() << "no UTF-8 locale on this system";
  }
  void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

  std::string saved_;
};

TEST_F(Utf8LocaleTest, OnlyLetterCaseIsFolded) {
  const Case cases[] = {
      {"\xEF\xBC\xA1.txt", "\xEF\xBD\x81.txt", true},            // Ａ / ａ (full width)
      {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9T\xC3\x89.txt", true},  // Été / éTÉ
      {"\xEF\xBD\x81.txt", "a.txt", false},                      // ａ / a: widths stay distinct
      {"\xEF\xBC\xA1.txt", "A.txt", false},                      // Ａ / A
      {"\xE3\x81\x82.txt", "\xE3\x82\xA2.txt", false},           // あ / ア: kana stay distinct
      {"\xE6\x97\xA5.txt", "\xE6\x97\xA5.txt", true},            // 日 / 日
      // The Kelvin sign (three bytes) folds to k (one), so equal texts need
      // not step alike.
      {"\xE2\x84\xAAk.txt", "k\xE2\x84\xAA.txt", true},
      // A byte that is no character compares as it stands; the rest folds.
      {"\xC3X.txt", "\xC3x.txt", true},
      {"\xC3X.txt", "\xC4x.txt", false},
  };
  ExpectLookups(std::begin(cases), std::end(cases));
  // The Kelvin sign and "k" fold alike, but texts of different lengths
  // never compare equal: the look-up passes over the first to the second.
  RunScripts({{"keys that fold alike without comparing equal",
               {Add("\xE2\x84\xAA.txt"), Add("k.txt"), Find("K.txt", 1),
                Find("\xE2\x84\xAA.TXT", 0), Remove(0), Find("k.txt", 0)},
               {"k.txt"}}});
}

// The Windows program compares in the user's ANSI code page; these run as
// Windows code under code page 932 (Shift-JIS).
class CodePage932Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::AnsiCharsetName() != "Shift_JIS") GTEST_SKIP() << "not code page 932";
  }
};

constexpr char kAlpha[] = "\x83\x9F.txt";       // Α
constexpr char kSmallAlpha[] = "\x83\xBF.txt";  // α
constexpr char kKoNec[] = "\xED\x40.txt";       // 纊, in the NEC-selected IBM rows
constexpr char kKoIbm[] = "\xFA\x5C.txt";       // 纊 again, in the IBM rows

TEST_F(CodePage932Test, OnlyLetterCaseIsFolded) {
  const Case cases[] = {
      {"\x82\x60.txt", "\x82\x81.txt", true},  // Ａ / ａ
      {kAlpha, kSmallAlpha, true},
      {"\x84\x40.txt", "\x84\x70.txt", true},  // А / а (Cyrillic)
      // One character with two encodings compares equal, also across case:
      // Ⅰ (NEC row 13) / ⅰ (IBM rows).
      {kKoNec, kKoIbm, true},
      {"\x87\x54.txt", "\xFA\x40.txt", true},
      // ア / ヂ: their trail bytes are "A" and "a", but no letters.
      {"\x83\x41.txt", "\x83\x61.txt", false},
      {"\x82\xA0.txt", "\x83\x41.txt", false},  // あ / ア
      {"\xB1\xB1.txt", "\x83\x41.txt", false},  // ｱｱ / ア
      // 表 and ソ end in 0x5C, the byte of the backslash.
      {"\x95\x5C\x83\x5C.TXT", "\x95\x5C\x83\x5C.txt", true},
  };
  ExpectLookups(std::begin(cases), std::end(cases));
}

TEST_F(CodePage932Test, FirstMatchAndRemovalByPosition) {
  RunScripts({{"Greek letters and a character encoded twice",
               {Add(kAlpha), Add(kSmallAlpha), Add(kKoNec), Add(kKoIbm), Find(kSmallAlpha, 0),
                Find(kKoIbm, 2), Remove(0), Find(kAlpha, 0), Remove(1), Find(kKoNec, 1),
                Add(kKoNec), Find(kKoNec, 1)},
               {kSmallAlpha, kKoIbm, kKoNec}}});
}

}  // namespace
}  // namespace nubrik
