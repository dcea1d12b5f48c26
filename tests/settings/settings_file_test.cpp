/*
 * Runs the loading and saving of settings and of the status window's position against real files
 * in a temporary folder. The usual path is to write an INI text, put known held values into the
 * global ServerSettings, call LoadSettings and compare; a held value that survives shows that its
 * key was missing or did not read. Several tests then save and search the file, to tell keys that
 * are written from keys that are only read. A SettingsFiles object decides which executable path
 * the settings path is derived from, so it must exist before the first load or save. The last
 * tests, for POSIX only, make reads or replacements fail.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "settings/server_settings.h"
#include "support/settings_files.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "support/scoped_environment.h"
#endif

namespace nubrik {
namespace {

using testing::SettingsFiles;
using testing::TempFolder;

// The executable seems to be "nubrik" in a fresh folder; ServerSettings is
// restored afterwards.
class SettingsFileTest : public ::testing::Test {
 protected:
  SettingsFileTest() : files_(folder_.At("nubrik")), saved_(ServerSettings) {}
  ~SettingsFileTest() override { ServerSettings = saved_; }

  std::string IniPath() const { return folder_.At("nubrik.ini"); }
  void WriteIni(const std::string& text) const { folder_.WriteFile("nubrik.ini", text); }
  // Gives std::nullopt when the file cannot be read, which includes a file that was never made. It
  // reads through NativeFiles directly, so tests can still look at the text after telling files_
  // to fail.
  std::optional<std::string> IniText() const {
    std::string text;
    if (!platform::NativeFiles().ReadWholeFile(IniPath(), &text)) return std::nullopt;
    return text;
  }

  // Members are initialized in the order they are declared, and files_ takes its path from
  // folder_, so folder_ must stay first. Destruction runs the other way, so files_ goes before the
  // folder does.
  TempFolder folder_;
  SettingsFiles files_;
  ServerSettingsRecord saved_;
};

TEST_F(SettingsFileTest, PathReplacesOrAppendsTheExtension) {
  struct Case {
    const char* executable;
    const char* expected;
  };
  // Only the part after the last dot of the last name is an extension: "app.tar.gz" becomes
  // "app.tar.ini", and "nubrik" under "/opt/v1.2" has none, so ".ini" is appended.
  const Case cases[] = {
#ifdef _WIN32
      {"C:\\Tools\\app.exe", "C:\\Tools\\app.ini"},     {"C:\\Tools\\app", "C:\\Tools\\app.ini"},
      {"C:\\v1.2\\app", "C:\\v1.2\\app.ini"},           {"C:app", "C:app.ini"},
      {"C:\\a.b\\app.tar.exe", "C:\\a.b\\app.tar.ini"},
#else
      {"/opt/nubrik/nubrik", "/opt/nubrik/nubrik.ini"},
      {"/opt/nubrik/nubrik.bin", "/opt/nubrik/nubrik.ini"},
      {"/opt/v1.2/nubrik", "/opt/v1.2/nubrik.ini"},  // a dot in a folder is no extension
      {"/opt/a.b/app.tar.gz", "/opt/a.b/app.tar.ini"},
      {"/opt/a\\b.c/app", "/opt/a\\b.c/app.ini"},  // only "/" separates names here
      {"/opt/C:x.d/app", "/opt/C:x.d/app.ini"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    // Takes over from the fixture's files_ for this row. The paths need not exist, since nothing
    // is loaded or saved here.
    SettingsFiles files(c.executable);
    EXPECT_EQ(SettingsFilePath(), c.expected);
  }
}

#ifndef _WIN32
// A plain TEST, not the fixture, so no SettingsFiles object is in force and the path comes from
// the test program itself. The expectation holds as long as that program's name has no extension.
TEST(SettingsFilePath, RealExecutableGetsIniAppended) {
  EXPECT_EQ(SettingsFilePath(), platform::NativeFiles().ExecutablePath() + ".ini");
}

// Installed into /usr/bin, the program cannot write beside itself: its
// settings go to a private folder of the user's, made on the first save.
TEST_F(SettingsFileTest, InstalledProgramSavesInTheUsersConfigurationFolder) {
  for (const char* executable : {"/usr/bin/nubrik", "/usr/local/bin/nubrik"}) {
    SCOPED_TRACE(executable);
    // The executable path is appended to give each round its own folder, such as
    // "config/usr/bin/nubrik". The second round therefore cannot read the file that the first one
    // saved.
    const std::string configHome = folder_.At(std::string("config") + executable);
    testing::ScopedEnvironment environment("XDG_CONFIG_HOME", configHome.c_str());
    SettingsFiles files(executable);
    // Checked before anything is saved, so a wrong path never writes into /usr.
    ASSERT_EQ(SettingsFilePath(), configHome + "/nubrik/nubrik.ini");

    ServerSettings.Port = 8123;
    SaveSettings();
    struct stat folder;
    ASSERT_EQ(::stat((configHome + "/nubrik").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // Back to the defaults before loading, so that 8123 can come only from the file just saved.
    ServerSettings = ServerSettingsRecord();
    LoadSettings();
    EXPECT_EQ(ServerSettings.Port, 8123);
  }

  // A configuration folder that cannot be made fails like any other write.
  const std::string blocker = folder_.WriteFile("a-file", "");
  testing::ScopedEnvironment environment("XDG_CONFIG_HOME", blocker.c_str());
  SettingsFiles files("/usr/bin/nubrik");
  ASSERT_EQ(SettingsFilePath(), blocker + "/nubrik/nubrik.ini");
  EXPECT_THROW(SaveSettings(), SettingsWriteError);
}
#endif

TEST_F(SettingsFileTest, PortKeepsTheLowSixteenBitsOrTheHeldValue) {
  struct Case {
    const char* stored;  // nullptr: no such key
    std::uint16_t expected;
  };
  const std::uint16_t held = 1234;
  // A number that reads is cut to its low sixteen bits, not rejected: 70000 is 65536 + 4464 and
  // gives 4464, 65536 gives 0, and -1 gives 65535. "$", "0x" and "x" mark hexadecimal, so "$50" is
  // 80, while leading zeros do not mean octal: "0050" is 50. Text that is not a whole number to
  // its end, such as "80x" or "1.5", leaves the held port.
  const Case cases[] = {
      {"80", 80},    {"0080", 80},     {"+80", 80},   {"$50", 80},      {"0x50", 80},
      {"0X50", 80},  {"x50", 80},      {"0050", 50},  {"0x1F90", 8080}, {"70000", 4464},
      {"65536", 0},  {"65535", 65535}, {"-1", 65535}, {"0", 0},         {"abc", held},
      {"80x", held}, {"eighty", held}, {"", held},    {"1.5", held},    {nullptr, held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    WriteIni(c.stored ? std::string("[Server]\nPort=") + c.stored + "\n" : "[Server]\n");
    ServerSettings.Port = held;
    LoadSettings();
    EXPECT_EQ(ServerSettings.Port, c.expected);
  }
}

TEST_F(SettingsFileTest, BooleansAreNonZeroIntegersOrTheHeldValue) {
  struct Case {
    const char* stored;
    bool held;
    bool expected;
  };
  // Texts that do not read appear with both held values. One row alone could not tell "keeps the
  // held value" from "becomes false" or "becomes true"; "true" held false stays false because it
  // is no number.
  const Case cases[] = {
      {"1", false, true},    {"2", false, true},      {"-1", false, true},    {"$FF", false, true},
      {"0", true, false},    {"00", true, false},     {"true", false, false}, {"true", true, true},
      {"yes", false, false}, {"yes", true, true},     {"", true, true},       {"", false, false},
      {nullptr, true, true}, {nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(missing)") + (c.held ? " held true" : ""));
    std::string text = "[Server]\n";
    // Both keys get the same stored text, so one table checks both fields.
    if (c.stored) text += std::string("SubFolder=") + c.stored + "\nMakeIndex=" + c.stored + "\n";
    WriteIni(text);
    ServerSettings.SubFolder = c.held;
    ServerSettings.MakeIndex = c.held;
    LoadSettings();
    EXPECT_EQ(ServerSettings.SubFolder, c.expected);
    EXPECT_EQ(ServerSettings.MakeIndex, c.expected);
  }
}

TEST_F(SettingsFileTest, TextIsTakenAsStoredUpTo2047Bytes) {
  const std::string held = "http://held.example/ip.php";
  const std::string long3000 = "http://" + std::string(2993, 'a');
  struct Case {
    std::string note;
    std::optional<std::string> stored;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "http://192.0.2.1:8080/ip.php", "http://192.0.2.1:8080/ip.php"},
      {"empty value is the empty text", "", ""},
      {"missing key keeps the held text", std::nullopt, held},
      {"3000 bytes arrive cut", long3000, long3000.substr(0, 2047)},
      {"2047 bytes arrive whole", long3000.substr(0, 2047), long3000.substr(0, 2047)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    WriteIni(c.stored ? "[Server]\r\nGetIPURL=" + *c.stored + "\r\n" : "[Server]\r\n");
    ServerSettings.GetIPURL = held;
    LoadSettings();
    EXPECT_EQ(ServerSettings.GetIPURL, c.expected);
  }
}

TEST_F(SettingsFileTest, AddressIsReadAsTextAndNeverWrittenOrRemoved) {
  struct Case {
    const char* note;
    const char* lines;
    const char* expected;
  };
  const Case cases[] = {
      {"host and port", "Address=files.example.org:8123\r\n", "files.example.org:8123"},
      {"taken as it stands, checked where it is used", "Address=not a host\r\n", "not a host"},
      {"empty value", "Address=\r\n", ""},
      {"missing key keeps the held text", "", "held.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string text = std::string("[Server]\r\nPort=81\r\n") + c.lines;
    WriteIni(text);
    ServerSettings.Address = "held.example";
    LoadSettings();
    EXPECT_EQ(ServerSettings.Address, c.expected);

    // A run's own address (the console's --address) is never saved, and the
    // user's line stays as it was, also when the run set it aside.
    for (const char* held : {"run.example:9000", ""}) {
      ServerSettings.Address = held;
      SaveSettings();
      const std::string saved = IniText().value_or("");
      EXPECT_EQ(saved.find("run.example"), std::string::npos) << saved;
      // A rewritten line would still contain "Address" but no longer match c.lines, so the two
      // positions would differ. For the row without the key, the name must not appear at all.
      EXPECT_EQ(saved.find("Address"),
                std::string(c.lines).empty() ? std::string::npos : saved.find(c.lines))
          << saved;
    }
  }
}

TEST_F(SettingsFileTest, PortMappingIsReadAsABooleanAndNeverWritten) {
  struct Case {
    const char* lines;
    bool held;
    bool expected;
  };
  // "no" is not a number, so it does not switch the mapping off: held on, it stays on. The two
  // rows without the key show the same for a missing one.
  const Case cases[] = {
      {"PortMapping=0\r\n", true, false},
      {"PortMapping=1\r\n", false, true},
      {"PortMapping=no\r\n", true, true},  // does not read: the held value stays
      {"", true, true},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lines) + (c.held ? " held on" : " held off"));
    WriteIni(std::string("[Server]\r\nPort=81\r\n") + c.lines);
    ServerSettings.PortMapping = c.held;
    LoadSettings();
    EXPECT_EQ(ServerSettings.PortMapping, c.expected);
    // A run's --map or --no-map is never saved; the user's line stays.
    ServerSettings.PortMapping = !c.expected;
    SaveSettings();
    const std::string saved = IniText().value_or("");
    EXPECT_EQ(saved.find("PortMapping"),
              std::string(c.lines).empty() ? std::string::npos : saved.find(c.lines))
        << saved;
  }
}

TEST_F(SettingsFileTest, HttpsIsOnOffOrAutomaticAndTheAcmeDirectoryIsReadNeverWritten) {
  struct Case {
    const char* lines;
    // Three states: on, off, and std::nullopt for automatic. A value that does not read must end
    // up as automatic and not as off, which a plain bool could not express.
    std::optional<bool> expected;
    const char* directory;
  };
  const Case cases[] = {
      {"", std::nullopt, kDefaultAcmeDirectory},
      {"HTTPS=1\r\n", true, kDefaultAcmeDirectory},
      {"HTTPS=0\r\n", false, kDefaultAcmeDirectory},
      {"HTTPS=yes\r\n", std::nullopt, kDefaultAcmeDirectory},  // does not read: automatic
      {"HTTPS=\r\n", std::nullopt, kDefaultAcmeDirectory},
      {"AcmeDirectory=https://ca.test:14000/dir\r\n", std::nullopt, "https://ca.test:14000/dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    WriteIni(std::string("[Server]\r\nPort=81\r\n") + c.lines);
    ServerSettings.HTTPS = std::nullopt;
    ServerSettings.AcmeDirectory = kDefaultAcmeDirectory;
    LoadSettings();
    EXPECT_EQ(ServerSettings.HTTPS, c.expected);
    EXPECT_EQ(ServerSettings.AcmeDirectory, c.directory);
    // Both fields now differ from what was loaded, so a save that wrote them would leave "other"
    // or a new "HTTPS=" line to be found below.
    ServerSettings.HTTPS = true;
    ServerSettings.AcmeDirectory = "https://other/dir";
    SaveSettings();
    const std::string saved = IniText().value_or("");
    EXPECT_EQ(saved.find("other"), std::string::npos) << saved;
    // The user's own line stays as it was; none is added.
    EXPECT_EQ(saved.find("HTTPS=") == std::string::npos,
              std::string(c.lines).find("HTTPS=") == std::string::npos)
        << saved;
  }
  ServerSettings.HTTPS = std::nullopt;
  ServerSettings.AcmeDirectory = kDefaultAcmeDirectory;
}

TEST_F(SettingsFileTest, MaxConnectionsPerAddressIsACountNeverWritten) {
  struct Case {
    const char* lines;
    int expected;
  };
  // Unlike Port, where -1 turns into 65535, a negative count does not read and the held 7 stays.
  // "$20" is hexadecimal and gives 32.
  const Case cases[] = {
      {"MaxConnectionsPerAddress=4\r\n", 4},
      {"MaxConnectionsPerAddress=0\r\n", 0},  // no limit
      {"MaxConnectionsPerAddress=$20\r\n", 32},
      // A value that does not read keeps the held one.
      {"MaxConnectionsPerAddress=-1\r\n", 7},
      {"MaxConnectionsPerAddress=many\r\n", 7},
      {"MaxConnectionsPerAddress=\r\n", 7},
      {"", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string text = std::string("[Server]\r\nPort=81\r\n") + c.lines;
    WriteIni(text);
    ServerSettings.MaxConnectionsPerAddress = 7;
    LoadSettings();
    EXPECT_EQ(ServerSettings.MaxConnectionsPerAddress, c.expected);
    // Saving (the dialogs) leaves the user's line as it stood, and adds none.
    ServerSettings.MaxConnectionsPerAddress = 99;
    SaveSettings();
    const std::string saved = IniText().value_or("");
    // This rests on no other saved value containing "99". Choose another number if a default
    // address or port ever does.
    EXPECT_EQ(saved.find("99"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("MaxConnectionsPerAddress"),
              *c.lines == '\0' ? std::string::npos : saved.find(c.lines))
        << saved;
  }
}

TEST_F(SettingsFileTest, RatesAreKiBPerSecondAndNeverWritten) {
  struct Case {
    const char* stored;  // nullptr: no such key
    std::uint64_t expected;
  };
  // Not a multiple of 1024, so it cannot be mistaken for a rate that was read and converted.
  const std::uint64_t held = 7;
  // The file holds KiB per second and the fields hold bytes: "1" gives 1024 and "$10" gives 16 *
  // 1024. The largest row comes to 2199023254528, which does not fit in 32 bits, so the product
  // has to be formed in 64 bits.
  const Case cases[] = {
      {"1024", 1024 * 1024},
      {"1", 1024},
      {"0", 0},
      {"$10", 16 * 1024},
      {"0x400", 1024 * 1024},
      {"2147483647", 2147483647ull * 1024},
      {"-1", held},
      {"1.5", held},
      {"1M", held},
      {"", held},
      {nullptr, held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    std::string text = "[Server]\r\n";
    if (c.stored) {
      text += std::string("MaxRate=") + c.stored + "\r\nMaxRatePerAddress=" + c.stored + "\r\n";
    }
    WriteIni(text);
    ServerSettings.MaxRate = held;
    ServerSettings.MaxRatePerAddress = held;
    LoadSettings();
    EXPECT_EQ(ServerSettings.MaxRate, c.expected);
    EXPECT_EQ(ServerSettings.MaxRatePerAddress, c.expected);
    // The dialogs' saving leaves the user's lines as they are.
    ServerSettings.MaxRate = 5 << 20;
    SaveSettings();
    const std::string saved = IniText().value_or("");
    // 5 << 20 bytes are 5120 KiB, the number a written rate would show in the file's unit.
    EXPECT_EQ(saved.find("5120"), std::string::npos) << saved;
    // "MaxRate" is also the start of "MaxRatePerAddress", so this one search covers both keys:
    // with neither stored, neither may be added.
    EXPECT_EQ(saved.find("MaxRate") != std::string::npos, c.stored != nullptr) << saved;
  }
}

TEST_F(SettingsFileTest, SecretIsReadAsItStandsAndNeverWrittenOrRemoved) {
  struct Case {
    const char* note;
    const char* lines;
    // std::nullopt means there is no such key and an empty string means the key is there without a
    // value. Code that treats the two alike would lose the difference the rows below insist on.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a token", "Secret=abcdefghijklmnopqrstuv\r\n", "abcdefghijklmnopqrstuv"},
      {"taken as it stands, checked where it is used", "Secret=short.\r\n", "short."},
      // A key that is there but empty is not a missing key: it must not
      // leave the server open.
      {"empty value", "Secret=\r\n", ""},
      {"blanks only", "Secret=   \r\n", ""},
      {"missing key", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    WriteIni(std::string("[Server]\r\nPort=81\r\n") + c.lines);
    ServerSettings.Secret = std::nullopt;
    LoadSettings();
    EXPECT_EQ(ServerSettings.Secret, c.expected);

    // Saving the settings (the dialogs) writes no Secret, whatever the run
    // held, and leaves the user's key reading as it did: a key that was
    // there stays there (the private-profile API may trim its blanks).
    for (const std::optional<std::string>& held :
         {std::optional<std::string>("heldheldheldheldheldheld"), std::optional<std::string>()}) {
      ServerSettings.Secret = held;
      SaveSettings();
      const std::string saved = IniText().value_or("");
      EXPECT_EQ(saved.find("heldheld"), std::string::npos) << saved;
      // Cleared before the reload, because a missing key keeps the held value: without this the
      // token from this round would survive and look as if it had been stored.
      ServerSettings.Secret = std::nullopt;
      LoadSettings();
      EXPECT_EQ(ServerSettings.Secret, c.expected) << saved;
    }
  }
}

TEST_F(SettingsFileTest, NoFileKeepsEverythingAndCreatesNothing) {
  // A copy taken before loading, so the comparison holds whatever values the global record starts
  // with.
  const ServerSettingsRecord before = ServerSettings;
  LoadSettings();
  WindowPosition window{204, 128};
  LoadStatusPos(window);
  EXPECT_EQ(ServerSettings.GetIPURL, before.GetIPURL);
  EXPECT_EQ(ServerSettings.Port, before.Port);
  EXPECT_EQ(ServerSettings.SubFolder, before.SubFolder);
  EXPECT_EQ(ServerSettings.MakeIndex, before.MakeIndex);
  EXPECT_EQ(ServerSettings.Address, before.Address);
  EXPECT_EQ(ServerSettings.PortMapping, before.PortMapping);
  EXPECT_EQ(ServerSettings.MaxConnectionsPerAddress, before.MaxConnectionsPerAddress);
  EXPECT_EQ(ServerSettings.MaxRate, before.MaxRate);
  EXPECT_EQ(ServerSettings.MaxRatePerAddress, before.MaxRatePerAddress);
  EXPECT_EQ(ServerSettings.Secret, before.Secret);
  EXPECT_EQ(window.Left, 204);
  EXPECT_EQ(window.Top, 128);
  EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

TEST_F(SettingsFileTest, BuiltInDefaults) {
  // A fresh record, not the global one, so that nothing loaded or set earlier can hide a changed
  // default.
  const ServerSettingsRecord defaults;
  EXPECT_EQ(defaults.GetIPURL.rfind("http://", 0), 0u);
  // "/ip.php" is 7 characters long, so this compares the end of the address, as the line above
  // compares its start.
  EXPECT_EQ(defaults.GetIPURL.substr(defaults.GetIPURL.size() - 7), "/ip.php");
#ifdef _WIN32
  EXPECT_EQ(defaults.Port, 80);
#else
  // Ports under 1024 are for privileged users only: the console program
  // would fail at the first start of anyone else.
  EXPECT_EQ(defaults.Port, 8080);
#endif
  EXPECT_FALSE(defaults.SubFolder);
  EXPECT_FALSE(defaults.MakeIndex);
  EXPECT_EQ(defaults.Address, "");
  EXPECT_TRUE(defaults.PortMapping);
  EXPECT_EQ(defaults.MaxConnectionsPerAddress, 16);
  EXPECT_EQ(defaults.MaxRate, 0u);
  EXPECT_EQ(defaults.MaxRatePerAddress, 0u);
  EXPECT_EQ(defaults.Secret, std::nullopt);
  EXPECT_EQ(defaults.HTTPS, std::nullopt);
  EXPECT_EQ(defaults.AcmeDirectory, "https://acme-v02.api.letsencrypt.org/directory");
}

TEST_F(SettingsFileTest, StatusPositionReadsIntegersOrKeepsTheEdge) {
  struct Case {
    // Goes straight into a std::string, so it must not be nullptr; only y may be, to leave StatusY
    // out.
    const char* x;
    const char* y;
    int left;
    int top;
  };
  // Each coordinate is read on its own: with "abc" and "7" the left edge keeps 204 while the top
  // becomes 7. The number forms are those of Port, so "$10" is 16 and "0010" is 10, but a negative
  // value is kept as it is.
  const Case cases[] = {
      {"-500", "20", -500, 20},  // applied as stored, even off screen
      {"$10", "0010", 16, 10},
      {"abc", "7", 204, 7},
      {"", nullptr, 204, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + "," + (c.y ? c.y : "(missing)"));
    std::string text = std::string("[Server]\nStatusX=") + c.x + "\n";
    if (c.y) text += std::string("StatusY=") + c.y + "\n";
    WriteIni(text);
    WindowPosition window{204, 128};
    LoadStatusPos(window);
    EXPECT_EQ(window.Left, c.left);
    EXPECT_EQ(window.Top, c.top);
  }
}

TEST_F(SettingsFileTest, SavesInDecimalAndOneOrZero) {
  ServerSettings.GetIPURL = "http://192.0.2.1:8080/ip.php";
  ServerSettings.Port = 65535;
  ServerSettings.SubFolder = true;
  ServerSettings.MakeIndex = false;
  SaveSettings();
  SaveStatusPos(WindowPosition{-500, 0});
#ifdef _WIN32
  const std::string nl = "\r\n";  // a new file as the private-profile API writes it
#else
  const std::string nl = "\n";
#endif
  // The whole file is compared, which fixes the order of the keys as well as their form: the four
  // settings in the order SaveSettings writes them, then the position, because SaveStatusPos ran
  // second. No other key may appear.
  EXPECT_EQ(IniText(), "[Server]" + nl + "GetIPURL=http://192.0.2.1:8080/ip.php" + nl +
                           "Port=65535" + nl + "SubFolder=1" + nl + "MakeIndex=0" + nl +
                           "StatusX=-500" + nl + "StatusY=0" + nl);

  ServerSettings = ServerSettingsRecord();
  LoadSettings();
  EXPECT_EQ(ServerSettings.GetIPURL, "http://192.0.2.1:8080/ip.php");
  EXPECT_EQ(ServerSettings.Port, 65535);
  EXPECT_TRUE(ServerSettings.SubFolder);
  EXPECT_FALSE(ServerSettings.MakeIndex);
}

TEST_F(SettingsFileTest, SettingsAndPositionNeverEraseEachOtherOrTheUsersLines) {
  WriteIni(
      "; kept by hand\r\n"
      "[Server]\r\n"
      "StatusX=300\r\n"
      "Port = 81\r\n"
      "Extra=mine\r\n"
      "\r\n"
      "[Notes]\r\n"
      "Text=hello\r\n");
  // The file has only Port of the four keys that are saved. Port is replaced where it stands, with
  // its blanks around "=", and the other three are added after Extra, before the blank line that
  // ends the section.
  ServerSettings.GetIPURL = "http://h/ip.php";
  ServerSettings.Port = 8080;
  ServerSettings.SubFolder = false;
  ServerSettings.MakeIndex = true;
  SaveSettings();
#ifndef _WIN32
  // The private-profile API lays out the lines it writes by its own rules;
  // what it keeps is checked below.
  EXPECT_EQ(IniText(),
            "; kept by hand\r\n"
            "[Server]\r\n"
            "StatusX=300\r\n"
            "Port = 8080\r\n"
            "Extra=mine\r\n"
            "GetIPURL=http://h/ip.php\r\n"
            "SubFolder=0\r\n"
            "MakeIndex=1\r\n"
            "\r\n"
            "[Notes]\r\n"
            "Text=hello\r\n");
#endif

  // StatusX is already in the file and StatusY is not, so this call both replaces a line and adds
  // one. The settings are then reloaded to show that they survived it.
  SaveStatusPos(WindowPosition{10, 20});
  ServerSettings = ServerSettingsRecord();
  LoadSettings();
  WindowPosition window{0, 0};
  LoadStatusPos(window);
  EXPECT_EQ(ServerSettings.GetIPURL, "http://h/ip.php");
  EXPECT_EQ(ServerSettings.Port, 8080);
  EXPECT_TRUE(ServerSettings.MakeIndex);
  EXPECT_EQ(window.Left, 10);
  EXPECT_EQ(window.Top, 20);
  std::string text = IniText().value_or("");
  // The searched texts include their CR LF, so a line whose end was changed would not be found.
  EXPECT_NE(text.find("; kept by hand\r\n"), std::string::npos);
  EXPECT_NE(text.find("Extra=mine\r\n"), std::string::npos);
  EXPECT_NE(text.find("[Notes]\r\nText=hello\r\n"), std::string::npos);
}

#ifndef _WIN32
// The POSIX store writes through the file-system seam; Windows uses its own
// private-profile operations.

TEST_F(SettingsFileTest, FailedWriteStopsAtThatKey) {
  const char* const keys[] = {"GetIPURL=", "Port=", "SubFolder=", "MakeIndex="};
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(keys[failing]);
    // Without this, keys written in the round before would still be in the file and would look as
    // if this round had saved them.
    std::filesystem::remove(IniPath());
    SettingsFiles files(folder_.At("nubrik"));
    // Replacements count from 0, and each saved key takes one. With failing at 2, GetIPURL and
    // Port get through, SubFolder fails and MakeIndex is not tried, so the count is 3 with the
    // failed attempt included.
    files.FailReplacementsFrom(failing);
    try {
      SaveSettings();
      ADD_FAILURE() << "no error";
    } catch (const SettingsWriteError& error) {
      EXPECT_EQ(std::string(error.what()), IniPath() + " に書き込めません");
    }
    EXPECT_EQ(files.Replacements(), failing + 1);  // later keys not attempted
    // When the very first replacement fails there is no file at all, and the empty text stands for
    // it.
    std::string text = IniText().value_or("");
    for (int key = 0; key < 4; ++key) {
      EXPECT_EQ(text.find(keys[key]) != std::string::npos, key < failing) << keys[key];
    }
  }
}

TEST_F(SettingsFileTest, FailedPositionWriteKeepsStatusXWhenStatusYFails) {
  WriteIni("[Server]\nStatusX=1\nStatusY=2\n");
  // Replacement 0 writes StatusX and replacement 1, for StatusY, fails. The two are not saved as a
  // unit: the file ends with the new 30 beside the old 2.
  files_.FailReplacementsFrom(1);
  EXPECT_THROW(SaveStatusPos(WindowPosition{30, 40}), SettingsWriteError);
  EXPECT_EQ(IniText(), "[Server]\nStatusX=30\nStatusY=2\n");
}

TEST_F(SettingsFileTest, UnreadableFileIsNotReplaced) {
  WriteIni("[Server]\nPort=81\n[Mine]\nA=1\n");
  files_.FailReads();
  EXPECT_THROW(SaveSettings(), SettingsWriteError);
  // A file that cannot be read must not be taken for an empty one. Writing then would leave only
  // the new keys and lose the [Mine] section, so the save has to stop before the first
  // replacement.
  EXPECT_EQ(files_.Replacements(), 0);
  EXPECT_EQ(IniText(), "[Server]\nPort=81\n[Mine]\nA=1\n");
}
#endif

}  // namespace
}  // namespace nubrik
