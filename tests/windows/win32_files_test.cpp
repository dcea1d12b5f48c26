// The Win32 file system, guard and path operations with the ANSI functions:
// names in code page 932, files held by writers, junctions, files over 4 GiB,
// and the access list of private files.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/temp_folder.h"
#include "windows/shift_jis.h"
#include "windows/windows_files.h"

namespace nubrik::platform {
namespace {

using namespace nubrik::testing::sjis;
using nubrik::testing::HeldForWriting;
using nubrik::testing::TempFolder;
using nubrik::testing::WriteAnsiFile;

std::string ReadAll(InputFile& file) {
  std::string content;
  char buffer[4096];
  for (std::uint64_t offset = 0;;) {
    std::int64_t got = file.ReadAt(offset, buffer, sizeof buffer);
    if (got <= 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
}

std::vector<std::string> Names(const std::vector<FolderEntry>& entries, PathKind kind) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) {
    if (entry.kind == kind) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Win32Files, DoubleByteNamesAreListedExaminedAndOpened) {
  if (::GetACP() != 932) GTEST_SKIP() << "the ANSI code page is not 932";
  TempFolder folder;
  const std::string hyoFolder = folder.Path() + kHyo;
  ASSERT_TRUE(::CreateDirectoryA(hyoFolder.c_str(), nullptr));
  const std::string soFile = hyoFolder + "\\" + kSo + ".txt";
  ASSERT_TRUE(WriteAnsiFile(soFile, "so"));
  ASSERT_TRUE(WriteAnsiFile(folder.Path() + kHyo + ".txt", "hyo"));

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(Files().ListFolder(folder.Path(), &entries));
  EXPECT_EQ(Names(entries, PathKind::kFolder), (std::vector<std::string>{".", "..", kHyo}));
  EXPECT_EQ(Names(entries, PathKind::kFile),
            (std::vector<std::string>{std::string(kHyo) + ".txt"}));

  EXPECT_EQ(Files().Kind(hyoFolder), PathKind::kFolder);
  EXPECT_EQ(Files().Kind(soFile), PathKind::kFile);
  EXPECT_EQ(Files().Kind(hyoFolder + "\\" + kShiryo), PathKind::kNothing);
  auto file = Files().OpenForReading(soFile);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 2u);
  EXPECT_EQ(ReadAll(*file), "so");
}

TEST(Win32Files, HiddenAndSystemFilesAreListed) {
  TempFolder folder;
  const std::string path = folder.WriteFile("secret.txt", "x");
  ASSERT_TRUE(::SetFileAttributesA(
      path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(Files().ListFolder(folder.Path(), &entries));
  EXPECT_EQ(Names(entries, PathKind::kFile), (std::vector<std::string>{"secret.txt"}));
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Files, MissingFolderCannotBeListed) {
  TempFolder folder;
  std::vector<FolderEntry> entries;
  EXPECT_FALSE(Files().ListFolder(folder.At("none\\"), &entries));
  EXPECT_TRUE(entries.empty());
}

TEST(Win32Files, FileHeldOpenForWritingIsRefusedAndOpenFileRefusesWriters) {
  TempFolder folder;
  const std::string path = folder.WriteFile("held.txt", "content");
  {
    HeldForWriting writer(path);
    ASSERT_TRUE(writer.Holding());
    EXPECT_EQ(Files().OpenForReading(path), nullptr);
  }
  auto file = Files().OpenForReading(path);
  ASSERT_NE(file, nullptr);
  // While it is being read, no one can start writing to it.
  HeldForWriting lateWriter(path);
  EXPECT_FALSE(lateWriter.Holding());
  EXPECT_EQ(ReadAll(*file), "content");
}

TEST(Win32Files, FoldersAreNotOpenedAsFiles) {
  TempFolder folder;
  EXPECT_EQ(Files().OpenForReading(folder.Path()), nullptr);
  EXPECT_EQ(Files().Kind(folder.Path()), PathKind::kFolder);
}

TEST(Win32Files, SizesAndOffsetsBeyondFourGiB) {
  TempFolder folder;
  const std::uint64_t size = (5ull << 30) + 3;
  const std::string path = folder.At("sparse.bin");
  ASSERT_TRUE(nubrik::testing::MakeSparseFile(path, size, "end"));
  auto file = Files().OpenForReading(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), size);
  char buffer[8] = {};
  EXPECT_EQ(file->ReadAt(size - 3, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "end");
  EXPECT_EQ(file->ReadAt(size, buffer, sizeof buffer), 0);
}

TEST(Win32Files, JunctionHasTheIdentityOfItsTarget) {
  TempFolder folder;
  const std::string top = folder.MakeFolder("top") + "\\";
  const std::string inner = folder.MakeFolder("top/inner") + "\\";
  if (!nubrik::testing::MakeJunction(inner + "back", top)) {
    GTEST_SKIP() << "this system cannot make junctions (FSCTL_SET_REPARSE_POINT failed with error "
                 << ::GetLastError() << "; wine 8 has no reparse points)";
  }
  EXPECT_EQ(Files().Kind(inner + "back"), PathKind::kFolder);
  FolderIdentity topIdentity, innerIdentity, backIdentity;
  ASSERT_TRUE(Files().Identify(top, &topIdentity));
  ASSERT_TRUE(Files().Identify(inner, &innerIdentity));
  ASSERT_TRUE(Files().Identify(inner + "back\\", &backIdentity));
  EXPECT_EQ(backIdentity, topIdentity);
  EXPECT_FALSE(innerIdentity == topIdentity);
  // The junction lists the target's entries.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(Files().ListFolder(inner + "back\\", &entries));
  EXPECT_EQ(Names(entries, PathKind::kFolder), (std::vector<std::string>{".", "..", "inner"}));
}

TEST(Win32Files, ExecutableAndCurrentFolder) {
  const std::string executable = Files().ExecutablePath();
  EXPECT_TRUE(executable.ends_with("\\test_windows.exe")) << executable;
  EXPECT_EQ(Files().Kind(executable), PathKind::kFile);

  TempFolder folder;
  const std::string previous = Files().CurrentFolder();
  ASSERT_TRUE(Files().SetCurrentFolder(folder.Path()));
  std::string current = Files().CurrentFolder() + "\\";
  EXPECT_TRUE(EqualIgnoringCase(current, folder.Path())) << current;
  EXPECT_FALSE(Files().SetCurrentFolder(folder.At("none")));
  ASSERT_TRUE(Files().SetCurrentFolder(previous));
}

// The user's SID as text ("S-1-5-21-...").
std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return std::string();
  std::string result(text);
  ::LocalFree(text);
  return result;
}

std::string ProcessUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool known = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  return known ? SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) : std::string();
}

// Whom the file's access list lets in: the SID of each entry that allows
// anything. Fails the test on an entry that denies, which nothing here
// writes.
std::vector<std::string> GrantedTo(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ACL* acl = nullptr;
  std::vector<std::string> granted;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no access list for " << path;
    return granted;
  }
  if (acl == nullptr) {
    granted.push_back("everyone (no list)");
  } else {
    for (DWORD index = 0; index < acl->AceCount; ++index) {
      void* entry = nullptr;
      if (!::GetAce(acl, index, &entry)) continue;
      EXPECT_EQ(static_cast<ACE_HEADER*>(entry)->AceType, ACCESS_ALLOWED_ACE_TYPE);
      granted.push_back(SidText(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart));
    }
  }
  ::LocalFree(descriptor);
  std::sort(granted.begin(), granted.end());
  return granted;
}

// A key file (the certificate's, the ACME account's) lets in its user alone,
// also when it replaces a file that others could read. The system account
// may be listed too: Windows' own services run as it, and wine, which keeps
// a file's access as its Unix mode, lists it beside the owner (and keeps no
// "protected" mark, so that is not looked at).
TEST(Win32Files, PrivateFileLetsInItsUserAlone) {
  const std::string user = ProcessUserSid();
  ASSERT_FALSE(user.empty());
  auto onlyUserOrSystem = [&](const std::vector<std::string>& granted) {
    return std::all_of(granted.begin(), granted.end(),
                       [&](const std::string& sid) { return sid == user || sid == "S-1-5-18"; });
  };
  TempFolder folder;
  const std::string path = folder.At("key.pem");
  ASSERT_TRUE(Files().ReplaceFileContent(path, "open to the folder's readers"));
  ASSERT_FALSE(onlyUserOrSystem(GrantedTo(path)))
      << "an ordinary file here lets in only its user: the check below would prove nothing";

  ASSERT_TRUE(Files().WritePrivateFile(path, "-----BEGIN PRIVATE KEY-----"));
  const std::vector<std::string> granted = GrantedTo(path);
  EXPECT_TRUE(onlyUserOrSystem(granted) &&
              std::find(granted.begin(), granted.end(), user) != granted.end())
      << ::testing::PrintToString(granted) << ", the user being " << user;
  auto file = Files().OpenForReading(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(*file), "-----BEGIN PRIVATE KEY-----");
}

TEST(Win32Process, RelativePathsAreMadeAbsoluteByTheSystem) {
  TempFolder folder;
  const std::string previous = Files().CurrentFolder();
  ASSERT_TRUE(Files().SetCurrentFolder(folder.Path()));
  const std::string current = Files().CurrentFolder();  // no trailing backslash
  const std::string drive = current.substr(0, 2);
  struct Case {
    std::string argument;
    std::string expected;
  };
  const Case cases[] = {
      {"a.txt", current + "\\a.txt"},
      {".\\sub\\..\\a.txt", current + "\\a.txt"},
      {"sub\\", current + "\\sub\\"},
      {".", current},
      {"\\x\\y.txt", drive + "\\x\\y.txt"},
      {drive + "\\x\\.\\y\\..\\z.txt", drive + "\\x\\z.txt"},
      {std::string(kHyo) + "\\" + kSo + ".txt", current + "\\" + kHyo + "\\" + kSo + ".txt"},
      {"\\\\server\\share\\a.txt", "\\\\server\\share\\a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(MakeAbsolutePath(c.argument), c.expected);
  }
  ASSERT_TRUE(Files().SetCurrentFolder(previous));
}

TEST(Win32Process, GuardIsANamedMutexHeldForTheGuardsLife) {
  const std::string name = "NUBRIK_TEST_MUTEX_" + std::to_string(::GetCurrentProcessId());
  std::unique_ptr<InstanceGuard> first;
  std::string error;
  ASSERT_EQ(AcquireInstanceGuard(name, &first, &error), GuardResult::kAcquired) << error;
  HANDLE seen = ::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  EXPECT_NE(seen, nullptr);
  if (seen != nullptr) ::CloseHandle(seen);

  std::unique_ptr<InstanceGuard> second;
  EXPECT_EQ(AcquireInstanceGuard(name, &second, &error), GuardResult::kAlreadyRunning);
  EXPECT_EQ(second, nullptr);

  first.reset();
  EXPECT_EQ(AcquireInstanceGuard(name, &second, &error), GuardResult::kAcquired) << error;
}

}  // namespace
}  // namespace nubrik::platform
