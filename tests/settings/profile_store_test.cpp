// The POSIX settings store on real files.
#ifndef _WIN32

#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace nubrik::platform {
namespace {

namespace fs = std::filesystem;
using nubrik::testing::TempFolder;

// Uses EXPECT_TRUE because the ASSERT macros need a function that returns void. After a failed
// read the caller goes on with whatever text holds, and the path in the message tells which file
// it was.
std::string Content(const std::string& path) {
  std::string text;
  EXPECT_TRUE(NativeFiles().ReadWholeFile(path, &text)) << path;
  return text;
}

TEST(ProfileStore, ReadingNeverCreatesTheFile) {
  TempFolder folder;
  const std::string path = folder.At("missing.ini");
  EXPECT_EQ(ReadProfileString("Server", "Port", "dflt", path), "dflt");
  EXPECT_FALSE(fs::exists(path));
}

TEST(ProfileStore, ValuesAndDefaultsAreCutTo2047Bytes) {
  TempFolder folder;
  const std::string path = folder.WriteFile("a.ini", "[S]\nK=" + std::string(3000, 'v') + "\n");
  EXPECT_EQ(ReadProfileString("S", "K", "", path), std::string(2047, 'v'));
  // The limit applies to the default too: the key is missing, and 3000 bytes of default come back
  // as 2047.
  EXPECT_EQ(ReadProfileString("S", "Other", std::string(3000, 'd'), path), std::string(2047, 'd'));
}

TEST(ProfileStore, WritingCreatesFileAndSection) {
  TempFolder folder;
  const std::string path = folder.At("new.ini");
  ASSERT_TRUE(WriteProfileString("Server", "Port", "80", path));
  // The second write meets a file that already has [Server], so it must add its key there instead
  // of starting another section.
  ASSERT_TRUE(WriteProfileString("Server", "MakeIndex", "1", path));
  EXPECT_EQ(Content(path), "[Server]\nPort=80\nMakeIndex=1\n");
  EXPECT_EQ(ReadProfileString("SERVER", "makeindex", "", path), "1");
}

TEST(ProfileStore, LinkIsUpdatedWhereItPoints) {
  TempFolder folder;
  const std::string target = folder.WriteFile("real/settings.ini", "; mine\n[Server]\nPort=1\n");
  const std::string link = folder.At("nubrik.ini");
  // The link holds a relative target, which the system resolves from the folder the link is in,
  // not from the working directory.
  fs::create_symlink("real/settings.ini", link);
  ASSERT_TRUE(WriteProfileString("Server", "Port", "2", link));
  // is_symlink looks at the link itself. A store that put a new file in place of nubrik.ini would
  // fail here and leave the target with Port=1.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Content(target), "; mine\n[Server]\nPort=2\n");
}

TEST(ProfileStore, PermissionsAreKept) {
  TempFolder folder;
  const std::string path = folder.WriteFile("p.ini", "[Server]\nPort=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteProfileString("Server", "Port", "2", path));
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask 07777 takes in the set-id and sticky bits as well as the permissions. A file made
  // anew would get its mode from the umask instead of 0640.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Content(path), "[Server]\nPort=2\n");
}

TEST(ProfileStore, NothingIsLeftBesideTheFile) {
  TempFolder folder;
  const std::string path = folder.WriteFile("p.ini", "[Server]\n");
  // Writing three times gives a leftover temporary file three chances to show; the one entry
  // allowed below is p.ini itself.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteProfileString("Server", "K", "v", path));
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace nubrik::platform

#endif
