// The settings file through the system's private-profile operations: what
// the program relies on, and a file that cannot be written.
#include <windows.h>
// <windows.h> would rename the store's WriteProfileString to the system's.
#undef WriteProfileString

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "settings/server_settings.h"
#include "settings/settings_file.h"
#include "support/settings_files.h"
#include "support/temp_folder.h"
#include "windows/windows_files.h"

namespace nubrik {
namespace {

using nubrik::testing::SettingsFiles;
using nubrik::testing::TempFolder;

class PrivateProfileTest : public ::testing::Test {
 protected:
  PrivateProfileTest() : files_(folder_.At("app.exe")), saved_(ServerSettings) {}
  ~PrivateProfileTest() override { ServerSettings = saved_; }

  std::string Ini() const { return folder_.At("app.ini"); }
  std::string IniText() const {
    std::string text;
    platform::NativeFiles().ReadWholeFile(Ini(), &text);
    return text;
  }

  TempFolder folder_;
  // The executable seems to be app.exe there, so the settings file is app.ini.
  SettingsFiles files_;
  ServerSettingsRecord saved_;
};

TEST_F(PrivateProfileTest, ValuesReadAsThePartSays) {
  ASSERT_EQ(SettingsFilePath(), Ini());
  struct Case {
    const char* port;
    std::uint16_t expected;
  };
  const Case cases[] = {{"70000", 4464}, {"-1", 65535}, {"0x1F90", 8080},
                        {"$50", 80},     {"0050", 50},  {"abc", 1234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    ASSERT_TRUE(platform::WriteProfileString("Server", "Port", c.port, Ini()));
    ServerSettings.Port = 1234;
    LoadSettings();
    EXPECT_EQ(ServerSettings.Port, c.expected);
  }
  // A key present with an empty value gives the empty text; a value of
  // 3000 characters arrives cut to 2047.
  ASSERT_TRUE(platform::WriteProfileString("Server", "GetIPURL", "", Ini()));
  ServerSettings.GetIPURL = "held";
  LoadSettings();
  EXPECT_EQ(ServerSettings.GetIPURL, "");
  const std::string long3000(3000, 'u');
  ASSERT_TRUE(platform::WriteProfileString("Server", "GetIPURL", long3000, Ini()));
  LoadSettings();
  EXPECT_EQ(ServerSettings.GetIPURL, long3000.substr(0, 2047));
  // The word true is no integer: the held value stays; 2 is true.
  ASSERT_TRUE(platform::WriteProfileString("Server", "SubFolder", "true", Ini()));
  ASSERT_TRUE(platform::WriteProfileString("Server", "MakeIndex", "2", Ini()));
  ServerSettings.SubFolder = false;
  ServerSettings.MakeIndex = false;
  LoadSettings();
  EXPECT_FALSE(ServerSettings.SubFolder);
  EXPECT_TRUE(ServerSettings.MakeIndex);
}

TEST_F(PrivateProfileTest, MissingFileGivesTheDefaultAndIsNotCreated) {
  EXPECT_EQ(platform::ReadProfileString("Server", "Port", "dflt", Ini()), "dflt");
  LoadSettings();
  EXPECT_EQ(platform::NativeFiles().Kind(Ini()), platform::PathKind::kNothing);
}

TEST_F(PrivateProfileTest, PathThatCannotBeWrittenIsAFailedWriteNamingTheFile) {
  // A folder stands where the settings file would be made.
  ASSERT_TRUE(::CreateDirectoryA(Ini().c_str(), nullptr));
  try {
    SaveStatusPos(WindowPosition{10, 20});
    ADD_FAILURE() << "the write did not fail";
  } catch (const SettingsWriteError& error) {
    EXPECT_EQ(std::string(error.what()), Ini() + platform::Utf8ToAnsi(" に書き込めません"));
  }
  EXPECT_EQ(platform::NativeFiles().Kind(Ini()), platform::PathKind::kFolder);
}

TEST_F(PrivateProfileTest, ReadOnlyFileIsAFailedWriteNamingTheFile) {
  const std::string before = "[Server]\r\nPort=81\r\n";
  ASSERT_TRUE(nubrik::testing::WriteAnsiFile(Ini(), before));
  ASSERT_TRUE(::SetFileAttributesA(Ini().c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE probe = ::CreateFileA(Ini().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    // wine run as root maps the attribute to Unix permissions, which root
    // does not obey.
    ::CloseHandle(probe);
    ::SetFileAttributesA(Ini().c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "a read-only file can be written here (wine as root)";
  }
  ServerSettings.Port = 8080;
  try {
    SaveSettings();
    ADD_FAILURE() << "the write did not fail";
  } catch (const SettingsWriteError& error) {
    // The message in the code page, with the path's own bytes.
    EXPECT_EQ(std::string(error.what()), Ini() + platform::Utf8ToAnsi(" に書き込めません"));
  }
  EXPECT_EQ(IniText(), before);
  ::SetFileAttributesA(Ini().c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace nubrik
