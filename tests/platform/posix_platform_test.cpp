// The POSIX back end of the platform layer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/descriptors.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "support/eventually.h"
#include "support/forwarding_files.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace nubrik::platform {
namespace {

using nubrik::testing::ScopedEnvironment;
using nubrik::testing::TempFolder;

TEST(MakeAbsolutePath, JoinsTheCurrentFolderAndFoldsDotsAsText) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const std::string current = Files().CurrentFolder();
  ASSERT_TRUE(Files().SetCurrentFolder("/usr/lib"));
  const Case cases[] = {
      {"/etc/hosts", "/etc/hosts"},
      {"a.txt", "/usr/lib/a.txt"},
      {"./a.txt", "/usr/lib/a.txt"},
      {"../a.txt", "/usr/a.txt"},
      {"sub/../b.txt", "/usr/lib/b.txt"},
      {".", "/usr/lib/"},
      {"..", "/usr/"},
      {"sub/", "/usr/lib/sub/"},
      {"../../../../x", "/x"},
      {"/a//b/./c", "/a/b/c"},
      {"a:b", "/usr/lib/a:b"},  // ":" is an ordinary character here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MakeAbsolutePath(c.path), c.expected);
  }
  ASSERT_TRUE(Files().SetCurrentFolder(current));
}

// getcwd fails once the current folder has been removed.
TEST(MakeAbsolutePath, GivesNothingForARelativePathWhenTheCurrentFolderCannotBeRead) {
  struct UnreadableCurrentFolder final : nubrik::testing::ForwardingFiles {
    std::string CurrentFolder() override { return {}; }
  } files;
  SetFilesForTesting(&files);
  // Taken from the root instead, these would name /etc/hosts and /a.txt.
  EXPECT_EQ(MakeAbsolutePath("etc/hosts"), "");
  EXPECT_EQ(MakeAbsolutePath("a.txt"), "");
  EXPECT_EQ(MakeAbsolutePath("/etc/../etc/hosts"), "/etc/hosts");
  SetFilesForTesting(nullptr);
}

TEST(EqualIgnoringCase, FoldsOnlyLetterCaseAndNeedsEqualLengths) {
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  std::string previous = saved != nullptr ? saved : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"Photos/A.JPG", "photos/a.jpg", true},
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},            // full-width Ａ and ａ
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // Été and éTÉ
      {"\xEF\xBC\xA1", "A", false},                      // full-width and half-width stay distinct
      {"a.txt", std::string("a.txt\0", 6), false},
      {"a.txt", "a.txt\x01", false},
      {"\xE3\x81\x82", "\xE3\x82\xA2", false},  // hiragana and katakana stay distinct
      {"\xFF\xFE", "\xFF\xFE", true},           // invalid bytes compare as they are
      {"\xFF", "\xFE", false},
      {"\xC3X", "\xC3x", true},  // a byte that is no character, then a letter
      // The Kelvin sign (three bytes) folds to k (one byte).
      {"\xE2\x84\xAAk", "k\xE2\x84\xAA", true},
      {"\xE2\x84\xAAk", "k\xE2\x84\xAB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.equal);
    // The fold key, by which the publication's index finds keys, is the same
    // exactly for the texts of one length that compare equal.
    if (c.a.size() == c.b.size()) {
      EXPECT_EQ(CaseFoldKey(c.a) == CaseFoldKey(c.b), c.equal);
    }
  }
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(PosixFiles, OnlyRegularFilesAreFilesAndAFifoNeverBlocksTheOpen) {
  TempFolder folder;
  const std::string file = folder.WriteFile("a.txt", "hello");
  const std::string fifo = folder.At("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Files().Kind(file), PathKind::kFile);
  EXPECT_EQ(Files().Kind(folder.Path()), PathKind::kFolder);
  EXPECT_EQ(Files().Kind(fifo), PathKind::kOther);
  EXPECT_EQ(Files().Kind(folder.At("missing")), PathKind::kNothing);
  EXPECT_EQ(Files().OpenForReading(fifo), nullptr);  // returns at once, refused

  auto opened = Files().OpenForReading(file);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Size(), 5u);
  char buffer[8] = {};
  EXPECT_EQ(opened->ReadAt(1, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "ello");

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(Files().ListFolder(folder.Path(), &entries));
  bool sawFile = false;
  bool sawFifo = false;
  for (const auto& entry : entries) {
    if (entry.name == "a.txt") sawFile = entry.kind == PathKind::kFile;
    if (entry.name == "pipe") sawFifo = entry.kind == PathKind::kOther;
  }
  EXPECT_TRUE(sawFile);
  EXPECT_TRUE(sawFifo);
  EXPECT_FALSE(Files().ListFolder(folder.At("missing/"), &entries));
}

TEST(PosixFiles, ReplacingContentKeepsModeAndWritesThroughALink) {
  TempFolder folder;
  const std::string real = folder.WriteFile("real.ini", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const std::string link = folder.At("link.ini");
  ASSERT_EQ(::symlink("real.ini", link.c_str()), 0);

  ASSERT_TRUE(Files().ReplaceFileContent(link, "new"));
  std::string content;
  ASSERT_TRUE(Files().ReadWholeFile(real, &content));
  EXPECT_EQ(content, "new");
  struct stat info;
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link itself stays a link";
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // No temporary file is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST(PosixFiles, APrivateFileIsTheUsersAloneWhateverTheUmaskAndWhateverWasThere) {
  TempFolder folder;
  const std::string path = folder.WriteFile("account.pem", "old key");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const mode_t savedMask = ::umask(0);
  const bool written = Files().WritePrivateFile(path, "new key");
  ::umask(savedMask);
  ASSERT_TRUE(written);
  std::string content;
  ASSERT_TRUE(Files().ReadWholeFile(path, &content));
  EXPECT_EQ(content, "new key");
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // A new file put in place by a rename: a reader of the old one never saw
  // the new key half written, and the old mode is not carried over.
  EXPECT_NE(after.st_ino, before.st_ino);
  ASSERT_TRUE(Files().WritePrivateFile(folder.At("new.pem"), "k"));
  ASSERT_EQ(::stat(folder.At("new.pem").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);
  EXPECT_FALSE(Files().WritePrivateFile(folder.At("missing/key.pem"), "k"));
}

TEST(DescriptorLimit, IsRaisedFromTheUsualSoftLimitToTheHardOne) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 1024) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  struct rlimit lowered = saved;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(DescriptorLimit(), 1024u);
  RaiseDescriptorLimit();
  struct rlimit raised;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
  EXPECT_EQ(DescriptorLimit(), static_cast<std::size_t>(saved.rlim_max));
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(InstanceGuard, ASecondHolderIsToldAnotherCopyRuns) {
  TempFolder runtime;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string previous = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  std::unique_ptr<InstanceGuard> first;
  std::unique_ptr<InstanceGuard> second;
  std::string error;
  EXPECT_EQ(AcquireInstanceGuard("NUBRIK_MUTEX", &first, &error), GuardResult::kAcquired);
  EXPECT_EQ(AcquireInstanceGuard("NUBRIK_MUTEX", &second, &error), GuardResult::kAlreadyRunning);
  first.reset();  // the copy ends: the next start proceeds
  EXPECT_EQ(AcquireInstanceGuard("NUBRIK_MUTEX", &second, &error), GuardResult::kAcquired);

  // A lock that cannot be made is an error, never "already running".
  ::setenv("XDG_RUNTIME_DIR", runtime.At("missing-folder").c_str(), 1);
  std::unique_ptr<InstanceGuard> third;
  EXPECT_EQ(AcquireInstanceGuard("NUBRIK_MUTEX", &third, &error), GuardResult::kFailed);
  EXPECT_FALSE(error.empty());
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(InstalledProgramConfigFolder, OnlyTheSystemsProgramFoldersUseTheUsersConfiguration) {
  struct Case {
    const char* executable;
    const char* configHome;  // nullptr: unset
    const char* home;        // nullptr: unset
    std::string expected;
  };
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const Case cases[] = {
      {"/usr/bin/nubrik", "/cfg", "/home/u", "/cfg/"},
      {"/usr/local/bin/nubrik", "/cfg", "/home/u", "/cfg/"},
      {"/usr/bin/nubrik", nullptr, "/home/u", "/home/u/.config/"},
      {"/usr/bin/nubrik", "", "/home/u/", "/home/u/.config/"},
      // A relative value is no configuration folder; nor is a relative HOME.
      {"/usr/bin/nubrik", "cfg", "/home/u", "/home/u/.config/"},
      {"/usr/bin/nubrik", nullptr, nullptr, std::string(user->pw_dir) + "/.config/"},
      {"/usr/bin/nubrik", nullptr, "home/u", std::string(user->pw_dir) + "/.config/"},
      // Anywhere else the settings stay beside the executable.
      {"/usr/bin/tools/nubrik", "/cfg", "/home/u", ""},
      {"/usr/binaries/nubrik", "/cfg", "/home/u", ""},
      {"/opt/nubrik/nubrik", "/cfg", "/home/u", ""},
      {"/home/u/src/build/linux/app/nubrik", "/cfg", "/home/u", ""},
      {"", "/cfg", "/home/u", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.executable) +
                 " XDG_CONFIG_HOME=" + (c.configHome ? c.configHome : "(unset)") +
                 " HOME=" + (c.home ? c.home : "(unset)"));
    ScopedEnvironment configHome("XDG_CONFIG_HOME", c.configHome);
    ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(InstalledProgramConfigFolder(c.executable), c.expected);
  }
}

// Until `holds` does, for at most five seconds.
// The send queue as Linux tells it: what the sender has handed over less
// what the receiving end has taken (read, or waiting in its buffer), which
// is what it acknowledges.
TEST(UnacknowledgedBytes, IsWhatThePeerHasNotTakenYet) {
  ASSERT_TRUE(StartSockets());
  ListenOptions options;
  options.address = "127.0.0.1";
  const SocketHandle listener = Listen(options);
  ASSERT_NE(listener, kNoSocket);
  // A receiver with a small buffer that reads nothing for now.
  const int receiver = ::socket(AF_INET, SOCK_STREAM, 0);
  const int size = 16 * 1024;
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(LocalPort(listener));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SocketHandle sender = kNoSocket;
  std::string peer;
  ASSERT_EQ(Accept(listener, &sender, &peer), AcceptResult::kAccepted);
  EXPECT_EQ(UnacknowledgedBytes(sender), 0u);

  // More than the receiver's buffer takes; the sender's takes the rest.
  const std::string data(256 * 1024, 'x');
  ASSERT_TRUE(SendAll(sender, data.data(), data.size(), 5000));
  const auto queuedAtReceiver = [receiver] {
    int queued = 0;
    ::ioctl(receiver, FIONREAD, &queued);
    return static_cast<std::uint64_t>(queued);
  };
  EXPECT_TRUE(testing::Eventually([&] {
    const std::optional<std::uint64_t> waiting = UnacknowledgedBytes(sender);
    return waiting && *waiting + queuedAtReceiver() == data.size();
  }));
  EXPECT_GT(UnacknowledgedBytes(sender).value_or(0), data.size() / 2);

  // Read, all of it is acknowledged.
  std::string received;
  char buffer[65536];
  while (received.size() < data.size()) {
    const ssize_t got = ::recv(receiver, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    received.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(testing::Eventually([&] { return UnacknowledgedBytes(sender) == std::uint64_t{0}; }));
  ::close(receiver);
  Close(sender);
  Close(listener);
}

}  // namespace
}  // namespace nubrik::platform
