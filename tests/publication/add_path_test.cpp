/*
 * Checks how a Publication turns added paths into keys, fixes its base folder and walks folders,
 * against a file tree held in memory. The fixture lays out that tree once per test; a test then
 * adds native paths and compares the keys, in list order, with the expected ones. FakeFiles puts
 * itself in place of the real file system while it lives, so the fixture must outlast each
 * addition. ServerSettings.SubFolder is shared with the rest of the program: tests set it before
 * an addition, and the fixture puts the earlier value back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publication/fake_files.h"
#include "publication/publication.h"
#include "settings/server_settings.h"

namespace nubrik {
namespace {

using testing::FakeFiles;
using testing::Native;

// Reads through Count and Entry, so the comparison sees both the order of entries and repeated
// keys.
std::vector<std::string> Keys(const Publication& publication) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < publication.Count(); ++i) keys.push_back(publication.Entry(i));
  return keys;
}

// Takes the list by value so that a braced list can be passed and rewritten in place. Where the
// native separator is a backslash, sub/b.txt becomes sub\b.txt.
std::vector<std::string> NativeAll(std::vector<std::string> paths) {
  for (std::string& path : paths) path = Native(path);
  return paths;
}

class AddPathTest : public ::testing::Test {
 protected:
  AddPathTest() {
    // The delivery order is deliberately unsorted, with sub between files, so the tests can tell
    // delivery order from sorting. The name gone is never given a kind and therefore reads as
    // kNothing when listed, as if it had vanished.
    files_.AddFolder("/docs/",
                     {"a.txt", ".", "sub", "..", "fifo", "noaccess", ".hidden", "z.txt", "gone"});
    files_.AddFile("/docs/a.txt");
    files_.AddOther("/docs/fifo");
    files_.AddFile("/docs/.hidden");
    files_.AddFile("/docs/z.txt");
    files_.AddFolder("/docs/sub/", {"b.txt", "deeper", "c.txt"});
    files_.AddFile("/docs/sub/b.txt");
    files_.AddFile("/docs/sub/c.txt");
    files_.AddFolder("/docs/sub/deeper/", {"d.txt"});
    files_.AddFile("/docs/sub/deeper/d.txt");
    // Holds a file although listing is refused below, so a walk that got past the refusal would
    // show up as an extra key.
    files_.AddFolder("/docs/noaccess/", {"secret.txt"});
    files_.AddFile("/docs/noaccess/secret.txt");
    files_.RefuseListing("/docs/noaccess/");
    files_.AddFolder("/other/", {"e.txt"});
    files_.AddFile("/other/e.txt");
    files_.AddFolder("/emptydir/", {".", ".."});
    // These two sit on either side of the length limit: four bytes are ignored, five are taken.
    files_.AddFile("/abc");
    files_.AddFile("/abcd");
    // /loop/again/ is a link back to /loop/, /loop/side/ one to /other/.
    files_.AddFolder("/loop/", {"x.txt", "again", "side"});
    files_.AddFile("/loop/x.txt");
    // Gives the link a listing of its own. A walk that ignored folder identity would enter it and
    // report loop/again/x.txt.
    files_.AddFolder("/loop/again/", {"x.txt", "again", "side"});
    files_.AddFile("/loop/again/x.txt");
    // SameFolder copies the identity the target has at that moment, so both folders must be added
    // first; adding either again later would give it a new identity.
    files_.SameFolder("/loop/again/", "/loop/");
    files_.AddFolder("/loop/side/", {"e.txt"});
    files_.AddFile("/loop/side/e.txt");
    files_.SameFolder("/loop/side/", "/other/");
    // /twice/one/ and /twice/two/ are both links to /other/.
    files_.AddFolder("/twice/", {"one", "y.txt", "two"});
    files_.AddFile("/twice/y.txt");
    files_.AddFolder("/twice/one/", {"e.txt"});
    files_.AddFile("/twice/one/e.txt");
    files_.SameFolder("/twice/one/", "/other/");
    files_.AddFolder("/twice/two/", {"e.txt"});
    files_.AddFile("/twice/two/e.txt");
    files_.SameFolder("/twice/two/", "/other/");
  }
  ~AddPathTest() override { ServerSettings.SubFolder = savedSubFolder_; }

  FakeFiles files_;
  // Initialised before the constructor body and before a test can change the setting, so it holds
  // the value from before the test.
  bool savedSubFolder_ = ServerSettings.SubFolder;
};

TEST_F(AddPathTest, Table) {
  // An empty baseFolder means that no addition has fixed the base yet.
  struct Case {
    const char* name;
    bool subFolder;
    std::vector<std::string> paths;
    std::string baseFolder;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> docsTree = {
      "docs/a.txt",     "docs/sub/b.txt", "docs/sub/deeper/d.txt",
      "docs/sub/c.txt", "docs/.hidden",   "docs/z.txt"};
  // A file fixes the base at its own folder, a walked folder at its parent. With base /docs/sub/,
  // reaching /other/e.txt takes two steps up, hence ../../other/e.txt.
  const Case cases[] = {
      {"file first fixes the base folder", false, {"/docs/a.txt"}, "/docs/", {"a.txt"}},
      {"file below the base",
       false,
       {"/docs/a.txt", "/docs/sub/b.txt"},
       "/docs/",
       {"a.txt", "sub/b.txt"}},
      {"file outside the base",
       false,
       {"/docs/sub/b.txt", "/docs/a.txt", "/other/e.txt"},
       "/docs/sub/",
       {"b.txt", "../a.txt", "../../other/e.txt"}},
      {"folder with SubFolder on: depth first, hidden files, no FIFO",
       true,
       {"/docs"},
       "/",
       docsTree},
      {"folder with a trailing separator", true, {"/docs/"}, "/", docsTree},
      {"subfolder given first: keys begin with its name",
       true,
       {"/docs/sub", "/docs/a.txt"},
       "/docs/",
       {"sub/b.txt", "sub/deeper/d.txt", "sub/c.txt", "a.txt"}},
      {"folder with SubFolder off is ignored", false, {"/docs"}, "", {}},
      {"ignored folder does not fix the base",
       false,
       {"/docs", "/other/e.txt"},
       "/other/",
       {"e.txt"}},
      {"four-byte path is ignored even when it is a file", false, {"/abc"}, "", {}},
      {"five-byte path is taken", false, {"/abcd"}, "/", {"abcd"}},
      {"nonexistent path neither adds nor fixes the base",
       false,
       {"/missing.txt", "/other/e.txt"},
       "/other/",
       {"e.txt"}},
      {"a FIFO is not a file", false, {"/docs/fifo", "/other/e.txt"}, "/other/", {"e.txt"}},
      {"the same file twice gives two entries",
       false,
       {"/docs/a.txt", "/docs/a.txt"},
       "/docs/",
       {"a.txt", "a.txt"}},
      {"empty folder fixes the base and adds nothing",
       true,
       {"/emptydir", "/docs/a.txt"},
       "/",
       {"docs/a.txt"}},
      {"unreadable folder fixes the base and adds nothing", true, {"/docs/noaccess"}, "/docs/", {}},
      {"link back to an ancestor is not entered, a link elsewhere is",
       true,
       {"/loop"},
       "/",
       {"loop/x.txt", "loop/side/e.txt"}},
      {"a folder reached again through another link is listed once, where first met",
       true,
       {"/twice"},
       "/",
       {"twice/one/e.txt", "twice/y.txt"}},
      {"each addition walks afresh",
       true,
       {"/twice", "/other"},
       "/",
       {"twice/one/e.txt", "twice/y.txt", "other/e.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings.SubFolder = c.subFolder;
    // A new object for each case, because the first accepted path fixes the base for good.
    Publication publication;
    for (const std::string& path : c.paths) publication.AddPath(Native(path));
    EXPECT_EQ(publication.BaseFolder(), Native(c.baseFolder));
    EXPECT_EQ(Keys(publication), NativeAll(c.keys));
  }
}

// The first addition is ignored and leaves no base. If the setting were remembered from then, the
// second would add nothing either.
TEST_F(AddPathTest, SubFolderIsReadAtEachAddition) {
  Publication publication;
  ServerSettings.SubFolder = false;
  publication.AddPath(Native("/other"));
  ServerSettings.SubFolder = true;
  publication.AddPath(Native("/other"));
  EXPECT_EQ(Keys(publication), NativeAll({"other/e.txt"}));
}

// Counts calls to ListFolder, since a repeated listing could leave the keys unchanged and go
// unnoticed.
TEST_F(AddPathTest, EachFolderIsListedOncePerAddition) {
  ServerSettings.SubFolder = true;
  Publication publication;
  publication.AddPath(Native("/loop"));
  // /loop/, /loop/side/; /loop/again/ is recognised before it is listed.
  EXPECT_EQ(files_.listings(), 2);
  publication.AddPath(Native("/twice"));
  // /twice/ and /twice/one/; /twice/two/ is /twice/one/ again.
  EXPECT_EQ(files_.listings(), 4);
}

TEST_F(AddPathTest, RemovalKeepsTheBaseFolder) {
  Publication publication;
  publication.AddPath(Native("/docs/a.txt"));
  publication.AddPath(Native("/other/e.txt"));
  publication.AddPath(Native("/docs/z.txt"));

  publication.RemoveEntry(0);
  EXPECT_EQ(Keys(publication), NativeAll({"../other/e.txt", "z.txt"}));
  publication.RemoveEntry(5);  // beyond the end: nothing happens
  EXPECT_EQ(publication.Count(), 2u);
  // Removes from the back, so that index 0 still names the remaining entry.
  publication.RemoveEntry(1);
  publication.RemoveEntry(0);
  EXPECT_EQ(publication.Count(), 0u);
  EXPECT_EQ(publication.BaseFolder(), Native("/docs/"));

  // A later addition is keyed against the same base.
  publication.AddPath(Native("/docs/sub/b.txt"));
  // Had the emptied list forgotten its base, this key would be b.txt and the base /docs/sub/.
  EXPECT_EQ(Keys(publication), NativeAll({"sub/b.txt"}));
  EXPECT_EQ(publication.BaseFolder(), Native("/docs/"));
}

TEST_F(AddPathTest, DuplicatesFindTheFirstAndSurviveRemoval) {
  Publication publication;
  publication.AddPath(Native("/docs/z.txt"));
  publication.AddPath(Native("/docs/a.txt"));
  publication.AddPath(Native("/docs/a.txt"));
  EXPECT_TRUE(publication.LookUp("a.txt").has_value());
  // The list is z.txt, a.txt, a.txt; removing index 1 takes the first duplicate, and the lookup
  // must now find the second, which has moved to index 1.
  publication.RemoveEntry(1);
  EXPECT_TRUE(publication.LookUp("a.txt").has_value());
  EXPECT_EQ(Keys(publication), (std::vector<std::string>{"z.txt", "a.txt"}));
  publication.RemoveEntry(1);
  EXPECT_EQ(publication.LookUp("a.txt"), std::nullopt);
}

}  // namespace
}  // namespace nubrik
