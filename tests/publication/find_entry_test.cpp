#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "publication/fake_files.h"
#include "publication/publication.h"

namespace nubrik {
namespace {

using testing::FakeFiles;
using testing::Native;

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
    EXPECT_EQ(publication.FindEntry(c->asked).has_value(), c->found);
    std::optional<Publication::Match> match = publication.LookUp(c->asked);
    ASSERT_EQ(match.has_value(), c->found);
    if (match) {
      EXPECT_EQ(match->key, c->stored);
      EXPECT_EQ(match->baseFolder, Native("/data/"));
    }
  }
}

TEST(FindEntryTest, AsciiCaseIsFolded) {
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

TEST(FindEntryTest, FirstOfEqualKeysWins) {
  FakeFiles files;
  files.AddFile("/data/x.txt");
  files.AddFile("/data/X.TXT");
  Publication publication;
  publication.AddPath(Native("/data/x.txt"));
  publication.AddPath(Native("/data/X.TXT"));
  EXPECT_EQ(publication.FindEntry("X.txt"), 0u);
  EXPECT_EQ(publication.LookUp("X.txt")->key, "x.txt");
  EXPECT_EQ(publication.FindEntry("missing"), std::nullopt);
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
  };
  ExpectLookups(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace nubrik
