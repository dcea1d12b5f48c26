// A settings file that the system refuses to let us change. Root passes
// every permission check, so as root the test runs itself again as "nobody".
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "settings/server_settings.h"
#include "settings/settings_file.h"
#include "support/child_process.h"
#include "support/settings_files.h"
#include "support/temp_folder.h"

namespace nubrik {
namespace {

namespace fs = std::filesystem;

TEST(SettingsReadOnly, WriteFailsWithThePathAndTheFileStaysAsItWas) {
  if (::geteuid() == 0) {
    // The child runs this same test program, limited by the filter to this suite. Its user id is
    // 65534, so it passes over this branch and does the real checks, which keeps the program from
    // starting itself without end.
    const int code = testing::RunProgram(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         platform::NativeFiles().ExecutablePath(), "--gtest_filter=SettingsReadOnly.*"});
    // By shell convention 126 and 127 mean that a command could not be run or was not found. That
    // says nothing about the settings code, so the test is skipped.
    if (code == 126 || code == 127) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(code, 0) << "the unprivileged run failed (its output is above)";
    return;
  }

  struct Case {
    const char* note;
    // The two rows are refused for different reasons. A 0555 folder forbids creating or renaming
    // entries in it. A 0444 file in a writable folder could still be replaced by a rename, so
    // there the file's own mode has to be respected.
    bool folderReadOnly;  // else the file itself
  };
  const Case cases[] = {{"read-only folder", true}, {"read-only file", false}};
  const std::string original = "; mine\n[Server]\nPort=81\n";
  const ServerSettingsRecord saved = ServerSettings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing::TempFolder folder;
    const std::string ini = folder.WriteFile("nubrik.ini", original);
    const std::string locked = c.folderReadOnly ? folder.Path() : ini;
    // The last statement of the loop gives the write permission back; until then an unprivileged
    // user cannot remove entries from the locked folder.
    ASSERT_EQ(::chmod(locked.c_str(), c.folderReadOnly ? 0555 : 0444), 0);
    {
      // Makes the executable seem to be "nubrik" in the folder, so that the settings path becomes
      // the locked nubrik.ini.
      testing::SettingsFiles files(folder.At("nubrik"));
      ServerSettings.Port = 8080;
      try {
        SaveSettings();
        ADD_FAILURE() << "SaveSettings wrote";
      } catch (const SettingsWriteError& error) {
        EXPECT_EQ(std::string(error.what()), ini + " に書き込めません");
      }
      EXPECT_THROW(SaveStatusPos(WindowPosition{1, 2}), SettingsWriteError);
    }
    std::string text;
    EXPECT_TRUE(platform::NativeFiles().ReadWholeFile(ini, &text));
    EXPECT_EQ(text, original);
    // Listing needs only read and search permission, so it works in the 0555 folder too.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
    ::chmod(locked.c_str(), c.folderReadOnly ? 0755 : 0644);
  }
  ServerSettings = saved;
}

}  // namespace
}  // namespace nubrik

#endif
