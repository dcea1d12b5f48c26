// Serve mode with a fake router and a scripted echo service: the verdict
// and the mapped port go where the front ends show them, and the mapping
// ends with serving.
#include "app/serve_mode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/socket.h"
#include "reach/port_mapping_keeper.h"
#include "settings/server_settings.h"
#include "support/fake_router.h"
#include "support/fake_service.h"
#include "support/temp_folder.h"

namespace nubrik {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = MappingOutcome::Kind;

// Waits up to ten seconds for `condition`.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
// --- serve mode with a fake router and a scripted echo service

// An echo service on loopback without the check from outside: it answers
// /ip.php with a fixed address and every other request (/reach among them)
// with 404, and keeps the targets it was asked for.
class ScriptedEcho {
 public:
  ScriptedEcho() {
    platform::ListenOptions options;
    options.address = "127.0.0.1";
    listener_ = platform::Listen(options);
    port_ = platform::LocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedEcho() {
    platform::StopListening(listener_);
    thread_.join();
    platform::Close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ip.php"; }
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> lock(lock_);
    return targets_;
  }

 private:
  void Serve() {
    platform::SocketHandle client;
    std::string peer;
    while (platform::Accept(listener_, &client, &peer) == platform::AcceptResult::kAccepted) {
      std::string head;
      char buffer[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const std::int64_t got = platform::Receive(client, buffer, sizeof buffer, 5'000);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      const std::size_t start = head.find(' ') + 1;
      const std::string target = head.substr(start, head.find(' ', start) - start);
      {
        std::lock_guard<std::mutex> lock(lock_);
        targets_.push_back(target);
      }
      const std::string answer =
          target == "/ip.php" ? "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n198.51.100.4\r\n"
                              : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      platform::SendAll(client, answer.data(), answer.size(), 5'000);
      platform::ShutdownSend(client);
      platform::Close(client);
    }
  }

  platform::SocketHandle listener_;
  std::uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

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
  void ShowServingLine(const std::string&) override {}
  // Serving ends at once, as if the window were closed.
  void RunUntilQuit(ServeState&, bool) override {
    if (router) mappingsWhileServing = router->MappingCount();
  }
  void Finish() override {}
};

class ServeModePortMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettings = ServerSettingsRecord{};
    ServerSettings.Port = testing::UnusedLoopbackPort();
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

TEST_F(ServeModePortMapping, TurnedOffNothingIsAskedAndNoVerdictIsShown) {
  testing::FakeRouter router;
  ServerSettings.PortMapping = false;
  RecordingFrontEnd frontEnd;
  EXPECT_EQ(Serve(frontEnd), Outcome::kDone);
  EXPECT_EQ(router.MappersMade(), 0);
  // Only the check from outside, with the listening port.
  ASSERT_EQ(frontEnd.lines.size(), 1u);
  EXPECT_EQ(frontEnd.lines[0].rfind("到達確認: ", 0), 0u) << frontEnd.lines[0];
  EXPECT_EQ(frontEnd.link.Port, ServerSettings.Port);
  EXPECT_EQ(CheckedPort(), std::to_string(ServerSettings.Port));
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

}  // namespace
}  // namespace nubrik
