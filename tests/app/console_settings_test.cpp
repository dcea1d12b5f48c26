/*
 * Drives RunConsoleSettings with scripted answers in place of a terminal and checks what it shows,
 * keeps in ServerSettings and writes to the settings file. A script answers in the order URL,
 * port, subfolders, index, then a command: OK saves, cancel drops the answers, test looks up the
 * URL. ServerSettings is global state shared with the code under test, so the fixture resets it
 * around each test, and tests with several cases reset it again where a case changes it. A
 * recording front end collects the messages.
 */
#include "app/console_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "app/error_box_text.h"
#include "platform/file_system.h"
#include "settings/server_settings.h"
#include "settings/settings_file.h"
#include "support/fake_service.h"
#include "support/settings_files.h"
#include "support/temp_folder.h"

namespace nubrik {
namespace {

using testing::SettingsFiles;

// Records what the dialogue shows.
class RecordingFrontEnd final : public FrontEnd {
 public:
  std::vector<std::string> shown;  // "message: ..." or "error: ..."

  // The first argument is dropped, so these tests say nothing about it.
  void ShowMessage(const std::string&, const std::string& text) override {
    shown.push_back("message: " + text);
  }
  // As the real front ends show it.
  void ShowError(const std::string& message) override {
    shown.push_back("error: " + ErrorBoxText(message));
  }
  // The dialogue is called directly by the tests, so this and the overrides below are just stubs
  // that satisfy the interface.
  Outcome RunSettings() override { return Outcome::kDone; }
  void SetCaption(const std::string&) override {}
  std::optional<WindowPosition> WindowPos() override { return std::nullopt; }
  void MoveWindow(const WindowPosition&) override {}
  void AcceptDroppedFiles(ServeState&) override {}
  void SetFileListCount(std::size_t) override {}
  void AddressesReady(const ServeState&) override {}
  void ShowStartLine(const std::string&) override {}
  void LinkAddressChanged(const LinkAddress&, const std::string&) override {}
  void ShowServingLine(const std::string&) override {}
  void RunUntilQuit(ServeState&, bool) override {}
  void Finish() override {}
};

class ConsoleSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettings = ServerSettingsRecord{};
    // A known starting URL lets an empty first answer be accepted; with an empty URL held, the
    // question would be refused and asked again.
    ServerSettings.GetIPURL = "http://127.0.0.1:9/ip.php";
    iniPath_ = SettingsFilePath();
  }
  void TearDown() override { ServerSettings = ServerSettingsRecord{}; }

  // The stream ends with the script, so a dialogue that asks for more than the script holds meets
  // end of input instead of waiting. Without a prompts stream, no prompts are checked.
  Outcome Run(const std::string& script, std::ostream* prompts = nullptr) {
    std::istringstream answers(script);
    return RunConsoleSettings(answers, prompts, frontEnd_);
  }
  std::string IniText() {
    std::string text;
    platform::NativeFiles().ReadWholeFile(iniPath_, &text);
    return text;
  }

  testing::TempFolder folder_;
  // folder_ has to be declared before this member, whose initialiser uses it; it is then also
  // destroyed later.
  SettingsFiles files_{folder_.At("nubrik")};
  RecordingFrontEnd frontEnd_;
  std::string iniPath_;
};

TEST_F(ConsoleSettingsTest, OkStoresTheAnswersAndSavesThem) {
  struct Case {
    const char* script;
    const char* url;
    std::uint16_t port;
    bool subFolder;
    bool makeIndex;
    const char* loadedUrl = nullptr;  // when the file reads back otherwise
  } const cases[] = {
      // Empty answers keep the values shown.
      {"\n\n\n\nOK\n", "http://127.0.0.1:9/ip.php", kBuiltInPort, false, false},
      {"http://127.0.0.1:7/ip.php\n8080\ny\nyes\nok\n", "http://127.0.0.1:7/ip.php", 8080, true,
       true},
      // The port's low 16 bits, whatever TextToInt makes of it.
      {"\n70000\nY\nN\nOk\n", "http://127.0.0.1:9/ip.php", 4464, true, false},
      {"\n-1\n\n\nOK\n", "http://127.0.0.1:9/ip.php", 65535, false, false},
      {"\n0x1F90\n\n\nOK\n", "http://127.0.0.1:9/ip.php", 8080, false, false},
      {"\n0\n\n\nOK\n", "http://127.0.0.1:9/ip.php", 0, false, false},
      // Answers from a file written on Windows. A URL of blanks is taken as
      // it stands (the settings file drops blanks around values when read).
      {"   \r\n99999\r\nn\r\ny\r\nOK\r\n", "   ", 34463, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ServerSettings = ServerSettingsRecord{};
    ServerSettings.GetIPURL = "http://127.0.0.1:9/ip.php";
    // Without this, a case that failed to save could read back the file left by the case before
    // it.
    std::remove(iniPath_.c_str());
    frontEnd_.shown.clear();

    EXPECT_EQ(Run(c.script), Outcome::kDone);
    EXPECT_TRUE(frontEnd_.shown.empty());
    EXPECT_EQ(ServerSettings.GetIPURL, c.url);
    EXPECT_EQ(ServerSettings.Port, c.port);
    EXPECT_EQ(ServerSettings.SubFolder, c.subFolder);
    EXPECT_EQ(ServerSettings.MakeIndex, c.makeIndex);

    // What was saved is what the next start loads.
    ServerSettings = ServerSettingsRecord{};
    // The record was cleared just above, so the values compared below can come from the file
    // alone, not from what the dialogue left in memory.
    LoadSettings();
    EXPECT_EQ(ServerSettings.GetIPURL, c.loadedUrl ? c.loadedUrl : c.url);
    EXPECT_EQ(ServerSettings.Port, c.port);
    EXPECT_EQ(ServerSettings.SubFolder, c.subFolder);
    EXPECT_EQ(ServerSettings.MakeIndex, c.makeIndex);
  }
}

TEST_F(ConsoleSettingsTest, RefusedAnswersAreAskedAgainWithTheDialogsMessages) {
  struct Case {
    const char* currentUrl;
    const char* script;
    std::vector<std::string> shown;
    std::uint16_t port;
  } const cases[] = {
      {"",
       "\nhttp://127.0.0.1:9/ip.php\n\n\n\nOK\n",
       {"message: IP取得用URLが入力されていません"},
       kBuiltInPort},
      {"http://127.0.0.1:9/ip.php",
       "\nabc\n12 \n1.5\n81\n\n\nOK\n",
       {"error: 'abc' is not a valid integer value.", "error: '12 ' is not a valid integer value.",
        "error: '1.5' is not a valid integer value."},
       81},
      // A yes/no question and the command take only what they know.
      {"http://127.0.0.1:9/ip.php", "\n\nmaybe\n\n\nsave\nOK\n", {}, kBuiltInPort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ServerSettings = ServerSettingsRecord{};
    ServerSettings.GetIPURL = c.currentUrl;
    frontEnd_.shown.clear();
    EXPECT_EQ(Run(c.script), Outcome::kDone);
    // Comparing the whole list also proves silence: "maybe" and "save" are asked again without any
    // message, so that case expects an empty list.
    EXPECT_EQ(frontEnd_.shown, c.shown);
    EXPECT_EQ(ServerSettings.Port, c.port);
    EXPECT_NE(IniText().find("Port=" + std::to_string(c.port)), std::string::npos);
  }
}

TEST_F(ConsoleSettingsTest, CancelAndEndOfInputSaveNothing) {
  const char* const scripts[] = {
      "http://127.0.0.1:7/ip.php\n8080\ny\ny\ncancel\n",
      "http://127.0.0.1:7/ip.php\n8080\ny\ny\nCANCEL\n",
      "http://127.0.0.1:7/ip.php\n8080\ny\ny\n",
      "http://127.0.0.1:7/ip.php\n8080\n",
      "http://127.0.0.1:7/ip.php\nabc\n",
      "",
  };
  // The settings are not reset between scripts, since each one must leave them as SetUp made them.
  // End of input is tried at the command, in the middle of the questions, after a refused port and
  // before any answer, and it counts as kDone, like cancel.
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    frontEnd_.shown.clear();
    EXPECT_EQ(Run(script), Outcome::kDone);
    EXPECT_EQ(ServerSettings.GetIPURL, "http://127.0.0.1:9/ip.php");
    EXPECT_EQ(ServerSettings.Port, kBuiltInPort);
    EXPECT_FALSE(ServerSettings.SubFolder);
    EXPECT_FALSE(ServerSettings.MakeIndex);
    EXPECT_EQ(platform::NativeFiles().Kind(iniPath_), platform::PathKind::kNothing);
  }
}

TEST_F(ConsoleSettingsTest, TestShowsTheLookupOfTheUrlHeldInMemory) {
  // Nothing listens on the held URL's port: the lookup fails and the message
  // is empty; the answered URL is not used, and the command is asked again.
  EXPECT_EQ(Run("http://example.invalid/ip.php\n\n\n\ntest\ncancel\n"), Outcome::kDone);
  // One message, not two, shows that cancel after the test ended the dialogue without another
  // lookup.
  EXPECT_EQ(frontEnd_.shown, std::vector<std::string>{"message: "});
  EXPECT_EQ(platform::NativeFiles().Kind(iniPath_), platform::PathKind::kNothing);
}

TEST_F(ConsoleSettingsTest, TestShowsTheServicesAnswerWithControlsEscaped) {
  // The literal is split after \x9B because a hex escape takes every hex digit that follows, and
  // the 2 of "2J" would be read as part of it.
  const std::string body =
      "1.2.3.4\x1B]0;owned\x07\xC2\x9B"
      "2J\xC2\xA0";
  testing::FakeService service(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      testing::AfterAnswer::kClose);
  // The test command looks up the URL in memory, so the service's address goes here and the script
  // leaves the URL answer empty.
  ServerSettings.GetIPURL = service.Url();
  EXPECT_EQ(Run("\n\n\n\ntest\ncancel\n"), Outcome::kDone);
  // Escaping goes by character: U+009B is a control, so both its UTF-8 bytes become %C2%9B, while
  // U+00A0 begins with the same byte and stays raw.
  EXPECT_EQ(frontEnd_.shown,
            std::vector<std::string>{"message: 1.2.3.4%1B]0;owned%07%C2%9B2J\xC2\xA0"});
}

#ifndef _WIN32
// The POSIX settings store writes through the platform seam; on Windows the
// private-profile API writes by itself.
TEST_F(ConsoleSettingsTest, AFailedSaveIsShownAndEndsWithFailure) {
  files_.FailReplacementsFrom(0);
  // The answers themselves are valid, so kFailed can come from the save alone.
  EXPECT_EQ(Run("\n8080\n\n\nOK\n"), Outcome::kFailed);
  EXPECT_EQ(frontEnd_.shown, std::vector<std::string>{"error: " + iniPath_ + " に書き込めません."});
}
#endif

TEST_F(ConsoleSettingsTest, PromptsShowTheLabelsAndCurrentValues) {
  // With subfolders on and the index off, the two yes/no prompts must show different defaults, [y]
  // and [n], so swapped values would be noticed.
  ServerSettings.SubFolder = true;
  std::ostringstream prompts;
  EXPECT_EQ(Run("\n\n\n\ncancel\n", &prompts), Outcome::kDone);
  EXPECT_EQ(prompts.str(),
            "IP取得用URL: [http://127.0.0.1:9/ip.php] HTTPポート: [" +
                std::to_string(kBuiltInPort) +
                "] サブフォルダを公開対象に含める (y/n) [y] ルートにインデックスを作成 (y/n) [n] "
                "OK / cancel / test: ");
}

}  // namespace
}  // namespace nubrik
