/*
 * Checks the pure text rules that turn a base folder and a path into a key, together with the
 * helpers that split paths, handle trailing separators, find parents and give the URL form. No
 * file system is involved: the PathStyle argument decides what counts as a separator or drive
 * part, so both platforms' rules run anywhere. The Windows splitting cases use a style with
 * Shift-JIS character lengths, because there a byte equal to the backslash can be half of a
 * character.
 */
#include "publication/key_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace nubrik {
namespace {

// Shift-JIS: a lead byte starts a two-byte character whose trail byte may be
// 0x5C, the backslash.
std::size_t ShiftJisCharLengthAt(std::string_view text, std::size_t position) {
  // Where char is signed, a byte such as 0x95 would be negative and miss both ranges below.
  unsigned char c = static_cast<unsigned char>(text[position]);
  bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  // A lead byte at the very end counts as one byte, so stepping by this length never passes the
  // end of the text.
  return lead && position + 1 < text.size() ? 2 : 1;
}

// Only the character length differs from the Windows style; separators and drive parts follow the
// same rules.
PathStyle ShiftJisWindowsStyle() {
  PathStyle style = WindowsPathStyle();
  style.charLengthAt = ShiftJisCharLengthAt;
  return style;
}

// 表 in Shift-JIS: its trail byte is the backslash.
const std::string kHyo = "\x95\x5C";

struct KeyCase {
  std::string base;
  std::string path;
  std::string key;
};

// Both base and path go into the trace, since the same path gives different keys under different
// bases.
void ExpectKeys(const std::vector<KeyCase>& cases, const PathStyle& style) {
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.path);
    EXPECT_EQ(KeyOf(c.base, c.path, style), c.key);
  }
}

TEST(KeyRuleTest, WindowsKeys) {
  ExpectKeys(
      {
          {"C:\\data\\", "C:\\data\\a.txt", "a.txt"},
          {"C:\\data\\", "C:\\data\\sub\\b.txt", "sub\\b.txt"},
          {"C:\\data\\", "C:\\other\\c.txt", "..\\other\\c.txt"},
          {"C:\\data\\", "c:\\DATA\\e.txt", "e.txt"},
          {"C:\\data\\", "D:\\x\\d.txt", "D:\\x\\d.txt"},
          {"C:\\data\\sub\\", "C:\\data\\x.txt", "..\\x.txt"},
          {"C:\\a\\b\\c\\", "C:\\a\\x\\y\\z.txt", "..\\..\\x\\y\\z.txt"},
          {"C:\\", "C:\\data\\a.txt", "data\\a.txt"},
          // Shares: the server-and-share prefix is the drive part.
          {"\\\\srv\\share\\pub\\", "\\\\SRV\\Share\\pub\\f.txt", "f.txt"},
          {"\\\\srv\\share\\pub\\", "\\\\srv\\share\\g.txt", "..\\g.txt"},
          {"\\\\srv\\share\\pub\\", "\\\\srv\\other\\pub\\f.txt", "\\\\srv\\other\\pub\\f.txt"},
          {"C:\\data\\", "\\\\srv\\share\\f.txt", "\\\\srv\\share\\f.txt"},
          {"\\\\srv\\share\\pub\\", "C:\\pub\\f.txt", "C:\\pub\\f.txt"},
      },
      WindowsPathStyle());
}

TEST(KeyRuleTest, WindowsKeysStepOverDoubleByteCharacters) {
  // Taken byte by byte, the folder 表x would split into "\x95" and "x".
  ExpectKeys(
      {
          {"C:\\" + kHyo + "\\", "C:\\" + kHyo + "\\a.txt", "a.txt"},
          {"C:\\" + kHyo + "\\", "C:\\" + kHyo + "x\\a.txt", "..\\" + kHyo + "x\\a.txt"},
          {"C:\\data\\", "C:\\data\\" + kHyo + "\\" + kHyo + ".txt", kHyo + "\\" + kHyo + ".txt"},
      },
      ShiftJisWindowsStyle());
}

// Climbing may go up to the root: /home/u/data/ is three folders deep, so /srv/x.txt becomes
// ../../../srv/x.txt. A doubled slash is kept, which is why //srv/share/f.txt gives
// ..//srv/share/f.txt.
TEST(KeyRuleTest, PosixKeys) {
  ExpectKeys(
      {
          {"/data/", "/data/a.txt", "a.txt"},
          {"/data/", "/data/sub/b.txt", "sub/b.txt"},
          {"/data/", "/other/c.txt", "../other/c.txt"},
          {"/data/sub/", "/data/x.txt", "../x.txt"},
          {"/home/u/data/", "/srv/x.txt", "../../../srv/x.txt"},
          {"/", "/data/a.txt", "data/a.txt"},
          // Folders that differ in case are different folders on POSIX.
          {"/data/", "/DATA/e.txt", "../DATA/e.txt"},
          // No drive parts: ":" and "\" are ordinary characters, and a path
          // that would be a share on Windows is just a path.
          {"/data/", "/data/C:/d.txt", "C:/d.txt"},
          {"/data/", "/x/d:e.txt", "../x/d:e.txt"},
          {"/data/", "/data/a\\b.txt", "a\\b.txt"},
          {"/data/", "//srv/share/f.txt", "..//srv/share/f.txt"},
      },
      PosixPathStyle());
}

// The drive part keeps the case it was written in and excludes the separator after it. For a share
// it ends after the share name, or at the end of the text if that comes first.
TEST(KeyRuleTest, DrivePart) {
  struct Case {
    std::string path;
    std::string windows;
  };
  const Case cases[] = {
      {"C:\\data\\a.txt", "C:"},
      {"c:", "c:"},
      {"C:a.txt", "C:"},
      {"\\\\srv\\share\\x\\a.txt", "\\\\srv\\share"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv", "\\\\srv"},
      {"\\data\\a.txt", ""},
      {"data\\a.txt", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DrivePartOf(c.path, WindowsPathStyle()), c.windows);
    // POSIX has no drive parts, so even the Windows-looking paths give an empty one.
    EXPECT_EQ(DrivePartOf(c.path, PosixPathStyle()), "");
  }
}

// Folder and name joined again give the path unchanged. On Windows a drive colon also ends the
// folder part, as in C:a.txt, whereas a forward slash does not split.
TEST(KeyRuleTest, SplittingAtTheLastSeparator) {
  struct Case {
    std::string path;
    std::string folder;
    std::string name;
  };
  const Case windows[] = {
      {"C:\\data\\a.txt", "C:\\data\\", "a.txt"},
      {"C:a.txt", "C:", "a.txt"},
      {"C:\\data\\", "C:\\data\\", ""},
      {"a.txt", "", "a.txt"},
      {"dir/a.txt", "", "dir/a.txt"},
      {"C:\\data\\" + kHyo + "x.txt", "C:\\data\\", kHyo + "x.txt"},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE("windows " + c.path);
    EXPECT_EQ(FolderPartOf(c.path, ShiftJisWindowsStyle()), c.folder);
    EXPECT_EQ(FileNameOf(c.path, ShiftJisWindowsStyle()), c.name);
  }
  // Here colon and backslash are ordinary characters of a name, and only the slash splits.
  const Case posix[] = {
      {"/data/a.txt", "/data/", "a.txt"},
      {"/data/a:b.txt", "/data/", "a:b.txt"},
      {"/data/a\\b.txt", "/data/", "a\\b.txt"},
      {"/data/", "/data/", ""},
      {"a.txt", "", "a.txt"},
  };
  for (const Case& c : posix) {
    SCOPED_TRACE("posix " + c.path);
    EXPECT_EQ(FolderPartOf(c.path, PosixPathStyle()), c.folder);
    EXPECT_EQ(FileNameOf(c.path, PosixPathStyle()), c.name);
  }
}

// Adding a separator twice has no further effect, and removing one that is absent changes nothing.
// An empty path becomes a lone separator.
TEST(KeyRuleTest, TrailingSeparators) {
  struct Case {
    std::string path;
    bool endsWithSeparator;
    std::string withSeparator;
    std::string withoutSeparator;
  };
  const Case windows[] = {
      {"C:\\data", false, "C:\\data\\", "C:\\data"},
      {"C:\\data\\", true, "C:\\data\\", "C:\\data"},
      {"", false, "\\", ""},
      // Ends in the byte 0x5C, but that byte is the second half of 表.
      {"C:\\" + kHyo, false, "C:\\" + kHyo + "\\", "C:\\" + kHyo},
      {"C:\\" + kHyo + "\\", true, "C:\\" + kHyo + "\\", "C:\\" + kHyo},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE("windows " + c.path);
    EXPECT_EQ(EndsWithSeparator(c.path, ShiftJisWindowsStyle()), c.endsWithSeparator);
    EXPECT_EQ(WithTrailingSeparator(c.path, ShiftJisWindowsStyle()), c.withSeparator);
    EXPECT_EQ(WithoutTrailingSeparator(c.path, ShiftJisWindowsStyle()), c.withoutSeparator);
  }
  const Case posix[] = {
      {"/data", false, "/data/", "/data"},
      {"/data/", true, "/data/", "/data"},
      {"/data\\", false, "/data\\/", "/data\\"},
      {"", false, "/", ""},
  };
  for (const Case& c : posix) {
    SCOPED_TRACE("posix " + c.path);
    EXPECT_EQ(EndsWithSeparator(c.path, PosixPathStyle()), c.endsWithSeparator);
    EXPECT_EQ(WithTrailingSeparator(c.path, PosixPathStyle()), c.withSeparator);
    EXPECT_EQ(WithoutTrailingSeparator(c.path, PosixPathStyle()), c.withoutSeparator);
  }
}

TEST(KeyRuleTest, ParentFolder) {
  struct Case {
    std::string folder;
    std::string parent;
  };
  const Case windows[] = {
      {"C:\\data\\photos", "C:\\data\\"},
      {"C:\\data\\photos\\", "C:\\data\\"},
      {"C:\\photos", "C:\\"},
      {"C:photos", "C:\\"},
      {"\\\\srv\\share\\photos", "\\\\srv\\share\\"},
      {"photos", "\\"},
      {"C:\\data\\" + kHyo + "\\", "C:\\data\\"},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE("windows " + c.folder);
    EXPECT_EQ(ParentFolderOf(c.folder, ShiftJisWindowsStyle()), c.parent);
  }
  // In /data/a:b the colon is part of the folder's name, so the parent is /data/ and not
  // /data/a:/.
  const Case posix[] = {
      {"/data/photos", "/data/"},
      {"/data/photos/", "/data/"},
      {"/photos", "/"},
      {"/data/a:b", "/data/"},
  };
  for (const Case& c : posix) {
    SCOPED_TRACE("posix " + c.folder);
    EXPECT_EQ(ParentFolderOf(c.folder, PosixPathStyle()), c.parent);
  }
}

// Only real separators become slashes. In the last Windows case the first 0x5C is the second byte
// of the character and stays, while the next one is the separator and changes.
TEST(KeyRuleTest, UrlForm) {
  struct Case {
    std::string key;
    std::string url;
  };
  const Case windows[] = {
      {"a.txt", "a.txt"},
      {"sub\\b.txt", "sub/b.txt"},
      {"..\\other\\c.txt", "../other/c.txt"},
      {"D:\\x\\d.txt", "D:/x/d.txt"},
      {kHyo + "\\a.txt", kHyo + "/a.txt"},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE("windows " + c.key);
    EXPECT_EQ(UrlFormOf(c.key, ShiftJisWindowsStyle()), c.url);
  }
  // A backslash in a POSIX name must survive, since turning it into a slash would name a different
  // file.
  const Case posix[] = {
      {"sub/b.txt", "sub/b.txt"},
      {"a\\b.txt", "a\\b.txt"},
  };
  for (const Case& c : posix) {
    SCOPED_TRACE("posix " + c.key);
    EXPECT_EQ(UrlFormOf(c.key, PosixPathStyle()), c.url);
  }
}

}  // namespace
}  // namespace nubrik
