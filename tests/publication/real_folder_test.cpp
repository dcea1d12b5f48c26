// AddPath against the real file system: what the system reports for hidden
// files, FIFOs and folder links.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "publication/fake_files.h"
#include "publication/publication.h"
#include "settings/server_settings.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace nubrik {
namespace {

using testing::Native;

// The order in which a folder walk meets its entries is up to the file system, so the tests
// compare sorted keys. Duplicates are kept: a file listed twice makes the comparison fail, which
// the link tests depend on.
std::vector<std::string> SortedKeys(const Publication& publication) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < publication.Count(); ++i) keys.push_back(publication.Entry(i));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ServerSettings is shared by the whole process. The member initializer of savedSubFolder_ reads
// the flag before the test body can change it, and the destructor puts it back even when an ASSERT
// leaves the body early.
class RealFolderTest : public ::testing::Test {
 protected:
  ~RealFolderTest() override { ServerSettings.SubFolder = savedSubFolder_; }

  testing::TempFolder temp_;
  bool savedSubFolder_ = ServerSettings.SubFolder;
};

TEST_F(RealFolderTest, FolderTreeWithHiddenFiles) {
  temp_.WriteFile("pub/a.txt", "a");
  temp_.WriteFile("pub/.hidden", "h");
  temp_.WriteFile("pub/sub/b.txt", "b");
  // An empty folder adds no key, as the list holds files only.
  temp_.MakeFolder("pub/empty");
  ServerSettings.SubFolder = true;
  Publication publication;
  publication.AddPath(temp_.At("pub"));
  // A folder's base is its parent, so each key starts with the folder's own name, "pub/". A single
  // file, in the next test, gets a key without a folder.
  EXPECT_EQ(publication.BaseFolder(), temp_.Path());
  EXPECT_EQ(SortedKeys(publication),
            (std::vector<std::string>{Native("pub/.hidden"), Native("pub/a.txt"),
                                      Native("pub/sub/b.txt")}));
}

TEST_F(RealFolderTest, FileFixesItsFolderAsBase) {
  std::string file = temp_.WriteFile("pub/a.txt", "a");
  Publication publication;
  publication.AddPath(file);
  EXPECT_EQ(publication.BaseFolder(), temp_.At("pub/"));
  EXPECT_EQ(SortedKeys(publication), (std::vector<std::string>{"a.txt"}));
}

#ifndef _WIN32
TEST_F(RealFolderTest, FifoIsNeitherListedNorAccepted) {
  temp_.WriteFile("pub/a.txt", "a");
  ASSERT_EQ(::mkfifo(temp_.At("pub/pipe").c_str(), 0600), 0);
  ServerSettings.SubFolder = true;
  Publication publication;
  // The FIFO goes first, while no base is fixed. Being refused, it must leave the base empty, so
  // that adding the folder afterwards still gives "pub/a.txt".
  publication.AddPath(temp_.At("pub/pipe"));
  EXPECT_EQ(publication.BaseFolder(), "");
  publication.AddPath(temp_.At("pub"));
  EXPECT_EQ(SortedKeys(publication), (std::vector<std::string>{"pub/a.txt"}));
}

TEST_F(RealFolderTest, SymlinkLoopEnds) {
  temp_.WriteFile("pub/a.txt", "a");
  temp_.WriteFile("pub/sub/b.txt", "b");
  temp_.WriteFile("elsewhere/c.txt", "c");
  // Both "up" and "parent" lead back to pub, the second by a relative target that resolves from
  // pub/sub. "there" leaves the tree and is followed, its file listed under the link's name.
  // "dangling" has no target and must not end the walk.
  std::filesystem::create_directory_symlink(temp_.At("pub"), temp_.At("pub/sub/up"));
  std::filesystem::create_directory_symlink("..", temp_.At("pub/sub/parent"));
  std::filesystem::create_directory_symlink(temp_.At("elsewhere"), temp_.At("pub/sub/there"));
  std::filesystem::create_symlink(temp_.At("nowhere"), temp_.At("pub/dangling"));
  ServerSettings.SubFolder = true;
  Publication publication;
  publication.AddPath(temp_.At("pub"));
  EXPECT_EQ(SortedKeys(publication),
            (std::vector<std::string>{"pub/a.txt", "pub/sub/b.txt", "pub/sub/there/c.txt"}));
}

// 25 folders, each holding two links to the next: walked link by link this
// is 2^25 folders (start-up hangs and runs out of memory); each folder is
// walked once, so each file is listed once.
TEST_F(RealFolderTest, FoldersLinkedFromSeveralPlacesAreWalkedOnce) {
  // The loops include kLevels itself, so there are 26 folders with files 0.txt to 25.txt; the last
  // one holds no links.
  constexpr int kLevels = 25;
  for (int level = 0; level <= kLevels; ++level) {
    const std::string folder = "levels/" + std::to_string(level);
    temp_.WriteFile(folder + "/" + std::to_string(level) + ".txt", "x");
    if (level == 0) continue;
    const std::string above = "levels/" + std::to_string(level - 1);
    // The folder above was made in the previous round by its WriteFile, so the links have a place
    // to go.
    std::filesystem::create_directory_symlink(temp_.At(folder), temp_.At(above + "/a"));
    std::filesystem::create_directory_symlink(temp_.At(folder), temp_.At(above + "/b"));
  }
  ServerSettings.SubFolder = true;
  Publication publication;
  publication.AddPath(temp_.At("levels/0"));
  std::vector<std::string> names;
  for (const std::string& key : SortedKeys(publication)) {
    // Whether a folder is reached through "a" or "b" depends on the walk, so only the file name is
    // compared: a key ending in "/a/b/2.txt" gives "2.txt".
    names.push_back(key.substr(key.rfind('/') + 1));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (int level = 0; level <= kLevels; ++level) expected.push_back(std::to_string(level) + ".txt");
  // Both lists are sorted as text, which puts "10.txt" before "2.txt"; sorting just one would make
  // equal sets differ.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}
#endif

}  // namespace
}  // namespace nubrik
