// Serve mode with a fake router and a scripted echo service: the verdict
// and the mapped port go where the front ends show them, and the mapping
// ends with serving.
#include "app/serve_mode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "certificate/certificate_source.h"
#include "platform/file_system.h"
#include "platform/socket.h"
#include "reach/address_watch.h"
#include "reach/port_mapping_keeper.h"
#include "settings/server_settings.h"
#include "support/eventually.h"
#include "support/fake_router.h"
#include "support/fake_service.h"
#include "support/scoped_environment.h"
#include "support/scripted_echo.h"
#include "support/temp_folder.h"

namespace nubrik {
namespace {

using testing::Eventually;

using Clock = std::chrono::steady_clock;
using Kind = MappingOutcome::Kind;

// --- serve mode with a fake router and a scripted echo service

using testing::ScriptedEcho;

class RecordingFrontEnd final : public FrontEnd {
 public:
  std::vector<std::string> messages;
  LinkAddress link;
  std::vector<std::string> lines;
  std::size_t mappingsWhileServing = 0;
  testing::FakeRouter* router = nullptr;

  void ShowMessage(const std::string&, const std::string& text) override {
    messages.push_back(text);
  }
  void ShowError(const std::string& message) override { messages.push_back(message); }
  Outcome RunSettings() override { return Outcome::kDone; }
  void SetCaption(const std::string&) override {}
  std::optional<WindowPosition> WindowPos() override { return std::nullopt; }
  void MoveWindow(const WindowPosition&) override {}
  void AcceptDroppedFiles(ServeState&) override {}
  void SetFileListCount(std::size_t) override {}
  void AddressesReady(const ServeState& state) override { link = state.Link; }
  void ShowStartLine(const std::string& shown) override { lines.push_back(shown); }
  // From the address watch's thread (or the port mapping's).
  void LinkAddressChanged(const LinkAddress& changed, const std::string& line) override {
    std::lock_guard<std::mutex> lock(laterLock_);
    changedLinks_.push_back(changed);
    laterLines_.push_back(line);
  }
  void ShowServingLine(const std::string& line) override {
    std::lock_guard<std::mutex> lock(laterLock_);
    laterLines_.push_back(line);
  }
  // Serving ends at once, as if the window were closed, unless the test has
  // something to do meanwhile.
  void RunUntilQuit(ServeState&, bool) override {
    if (router) mappingsWhileServing = router->MappingCount();
    if (whileServing) whileServing();
  }
  std::function<void()> whileServing;

  std::vector<std::string> LaterLines() {
    std::lock_guard<std::mutex> lock(laterLock_);
    return laterLines_;
  }
  std::vector<LinkAddress> ChangedLinks() {
    std::lock_guard<std::mutex> lock(laterLock_);
    return changedLinks_;
  }

 private:
  std::mutex laterLock_;
  std::vector<LinkAddress> changedLinks_;
  std::vector<std::string> laterLines_;

 public:
  void Finish() override {}
};

class ServeModePortMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettings = ServerSettingsRecord{};
    ServerSettings.Port = testing::UnusedLoopbackPort();
    // The fake router's public address would ask for a certificate; these
    // cases are about the mapping's lines.
    ServerSettings.HTTPS = false;
    file_ = folder_.WriteFile("a.txt", "a");
  }
  void TearDown() override { ServerSettings = ServerSettingsRecord{}; }

  Outcome Serve(RecordingFrontEnd& frontEnd) {
    ServerSettings.GetIPURL = echo_.Url();
    return RunServeModeHere(frontEnd);
  }
  // The port that the check from outside was asked to try.
  std::string CheckedPort() {
    for (const std::string& target : echo_.Targets()) {
      const std::size_t at = target.find("port=");
      if (target.rfind("/reach?", 0) == 0 && at != std::string::npos) {
        return target.substr(at + 5, target.find('&', at) - at - 5);
      }
    }
    return "(not asked)";
  }
  // Serve mode makes the base folder the current one; the test's folder
  // must be left to be removed.
  Outcome RunServeModeHere(RecordingFrontEnd& frontEnd) {
    const std::string current = platform::Files().CurrentFolder();
    RunRequest request;
    request.Paths = {file_};
    const Outcome outcome = RunServeMode(request, frontEnd);
    platform::Files().SetCurrentFolder(current);
    return outcome;
  }

  testing::TempFolder folder_;
  std::string file_;
  ScriptedEcho echo_;
};

TEST_F(ServeModePortMapping, TheMappedPortGoesIntoLinksAndTheMappingEndsWithServing) {
  const std::uint16_t port = ServerSettings.Port;
  testing::FakeRouter router;
  router.Hold(port, {"192.168.1.30", port, "Another"});
  RecordingFrontEnd frontEnd;
  frontEnd.router = &router;
  EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
  EXPECT_EQ(frontEnd.link.Host, "198.51.100.4");
  EXPECT_EQ(frontEnd.link.Port, port + 1);
  // The verdict first, then the check from outside, made with the mapped port.
  ASSERT_EQ(frontEnd.lines.size(), 2u);
  EXPECT_EQ(frontEnd.lines[0], "ポート転送: OK UPnP 198.51.100.4:" + std::to_string(port + 1) +
                                   " -> 192.168.1.20:" + std::to_string(port));
  EXPECT_EQ(frontEnd.lines[1].rfind("到達確認: -- ", 0), 0u) << frontEnd.lines[1];
  EXPECT_EQ(CheckedPort(), std::to_string(port + 1));
  EXPECT_EQ(frontEnd.mappingsWhileServing, 2u);
  // Only the other's is left.
  EXPECT_EQ(router.MappingCount(), 1u);
  EXPECT_TRUE(frontEnd.messages.empty());
}

TEST_F(ServeModePortMapping, TheIPv6WayInIsToldAfterTheMappingAndClosedWithServing) {
  const std::string port = std::to_string(ServerSettings.Port);
  struct Case {
    const char* note;
    std::string refusal;
    std::string expected;
  };
  const Case cases[] = {
      {"opened", "", "ポート開放 (IPv6): OK UPnP [2001:db8:77::2]:" + port},
      {"refused", "606 Action not authorized",
       "ポート開放 (IPv6): NG ルーターが断りました: 606 Action not authorized ([2001:db8:77::2]:" +
           port + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing::FakeRouter router;
    router.GlobalIPv6 = "2001:db8:77::2";
    router.PinholeRefusal = c.refusal;
    std::size_t pinholesWhileServing = 0;
    RecordingFrontEnd frontEnd;
    frontEnd.whileServing = [&] { pinholesWhileServing = router.Pinholes().size(); };
    EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
    ASSERT_GE(frontEnd.lines.size(), 2u);
    EXPECT_EQ(frontEnd.lines[0].rfind("ポート転送: OK ", 0), 0u) << frontEnd.lines[0];
    EXPECT_EQ(frontEnd.lines[1], c.expected);
    EXPECT_EQ(pinholesWhileServing, c.refusal.empty() ? 1u : 0u);
    EXPECT_TRUE(router.Pinholes().empty());
  }
}

TEST_F(ServeModePortMapping, TurnedOffNothingIsAskedAndNoVerdictIsShown) {
  testing::FakeRouter router;
  router.GlobalIPv6 = "2001:db8:77::2";
  ServerSettings.PortMapping = false;
  RecordingFrontEnd frontEnd;
  EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
  EXPECT_EQ(router.MappersMade(), 0);
  EXPECT_FALSE(router.AwaitPinholesAdded(1, 0));
  // Only the check from outside, with the listening port.
  ASSERT_EQ(frontEnd.lines.size(), 1u);
  EXPECT_EQ(frontEnd.lines[0].rfind("到達確認: ", 0), 0u) << frontEnd.lines[0];
  EXPECT_EQ(frontEnd.link.Port, ServerSettings.Port);
  EXPECT_EQ(CheckedPort(), std::to_string(ServerSettings.Port));
}

TEST_F(ServeModePortMapping, AutomaticHttpsNeverAsksTheRealCaUnderTheTestHarness) {
  // NUBRIK_NO_ROUTER is set for every test (test_main); the links come in
  // through the fake router's mapping, where HTTPS would be on by itself.
  ServerSettings.HTTPS = std::nullopt;
  testing::FakeRouter router;
  RecordingFrontEnd frontEnd;
  frontEnd.router = &router;
  EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
  ASSERT_EQ(frontEnd.lines.size(), 3u);
  EXPECT_EQ(frontEnd.lines[2].rfind("HTTPS: NG 認証局への接続は環境変数 NUBRIK_NO_ROUTER", 0), 0u)
      << frontEnd.lines[2];
  EXPECT_FALSE(frontEnd.link.Https);
}

TEST_F(ServeModePortMapping, WithoutAFakeRouterTheTestHarnessForbidsTheRealOne) {
  // NUBRIK_NO_ROUTER is set for every test (test_main).
  ASSERT_TRUE(platform::RealRouterForbidden());
  RecordingFrontEnd frontEnd;
  ServerSettings.GetIPURL = echo_.Url();
  EXPECT_EQ(RunServeModeHere(frontEnd), Outcome::kFailed);
  EXPECT_EQ(frontEnd.messages,
            std::vector<std::string>{"ポート転送は環境変数 NUBRIK_NO_ROUTER により禁止されています "
                                     "(PortMapping=0 か --no-map で止めてください)"});
  // Refused before anything was looked up.
  EXPECT_TRUE(echo_.Targets().empty());
}

// --- the external address changes while serving (a reconnect of the line)

class ServeModeAddressChange : public ServeModePortMapping {
 protected:
  // Looked at every second.
  testing::ScopedEnvironment rhythm_{kAddressCheckVariable, "1"};

  // Until the change and the check from outside made again have come.
  static bool AwaitLaterLines(RecordingFrontEnd& frontEnd) {
    return Eventually([&] { return frontEnd.LaterLines().size() >= 2; });
  }
};

TEST_F(ServeModeAddressChange, TheRouterTellsTheNewAddressAndTheLinksFollowIt) {
  const std::uint16_t port = ServerSettings.Port;
  testing::FakeRouter router;
  router.Found->ExternalAddress = "5.5.5.1";
  echo_.Answer("5.5.5.1");
  RecordingFrontEnd frontEnd;
  // The echo keeps the old answer: the router's word alone changes the links.
  frontEnd.whileServing = [&] {
    router.MoveExternalAddress("5.5.5.9");
    AwaitLaterLines(frontEnd);
  };
  EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
  EXPECT_EQ(frontEnd.link.Host, "5.5.5.1");
  const std::vector<std::string> later = frontEnd.LaterLines();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0], "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9");
  EXPECT_EQ(later[1].rfind("到達確認: ", 0), 0u) << later[1];
  const std::vector<LinkAddress> links = frontEnd.ChangedLinks();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Host, "5.5.5.9");
  // The mapping stays where it was.
  EXPECT_EQ(links[0].Port, port);
  // The start-up's check and the one for the new address.
  std::size_t checks = 0;
  for (const std::string& target : echo_.Targets()) checks += target.rfind("/reach?", 0) == 0;
  EXPECT_EQ(checks, 2u);
  EXPECT_TRUE(frontEnd.messages.empty());
}

TEST_F(ServeModeAddressChange, AMappingMadeAgainAfterTheChangeNamesTheNewAddress) {
  const std::uint16_t port = ServerSettings.Port;
  testing::ScopedEnvironment checks{kMappingCheckVariable, "50"};
  testing::FakeRouter router;
  router.Found->ExternalAddress = "5.5.5.1";
  echo_.Answer("5.5.5.1");
  RecordingFrontEnd frontEnd;
  frontEnd.whileServing = [&] {
    router.MoveExternalAddress("5.5.5.9");
    AwaitLaterLines(frontEnd);
    // The router restarts and has lost the mapping: made again at a check,
    // which the user hears of with the address the links carry now.
    router.Restart(false);
    Eventually([&] { return frontEnd.LaterLines().size() >= 3; });
  };
  EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
  const std::vector<std::string> later = frontEnd.LaterLines();
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[0], "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9");
  EXPECT_EQ(later[2],
            "ポート転送: ルーターから転送が消えたため、もう一度設定しました UPnP 5.5.5.9:" +
                std::to_string(port) + " -> 192.168.1.20:" + std::to_string(port));
}

TEST_F(ServeModeAddressChange, WithoutMappingTheEchoIsAskedAgainAtTheRhythm) {
  ServerSettings.PortMapping = false;
  echo_.Answer("5.5.5.1");
  RecordingFrontEnd frontEnd;
  frontEnd.whileServing = [&] {
    echo_.Answer("5.5.5.9");
    AwaitLaterLines(frontEnd);
  };
  EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
  const std::vector<std::string> later = frontEnd.LaterLines();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0], "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9");
  EXPECT_EQ(later[1].rfind("到達確認: ", 0), 0u) << later[1];
  ASSERT_EQ(frontEnd.ChangedLinks().size(), 1u);
  EXPECT_EQ(frontEnd.ChangedLinks()[0].Host, "5.5.5.9");
  EXPECT_EQ(frontEnd.ChangedLinks()[0].Port, ServerSettings.Port);
}

TEST_F(ServeModeAddressChange, AChosenAddressIsNeverLookedAtAgain) {
  ServerSettings.PortMapping = false;
  ServerSettings.Address = "files.example.org";
  RecordingFrontEnd frontEnd;
  frontEnd.whileServing = [&] {
    echo_.Answer("5.5.5.9");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  };
  EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
  EXPECT_TRUE(frontEnd.LaterLines().empty());
  EXPECT_TRUE(echo_.Targets().empty());
}

}  // namespace
}  // namespace nubrik
