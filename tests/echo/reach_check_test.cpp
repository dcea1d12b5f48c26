// The check from outside on loopback, all parts real: the program's client
// (CheckReach), nubrik-echo's service in process, and the program's server
// answering the probe. The echo sees 127.0.0.1 and connects back to it.
#include "reach/reach_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/file_server.h"
#include "http/http_server.h"
#include "http/request_handler.h"
#include "platform/random.h"
#include "running_echo.h"
#include "settings/server_settings.h"
#include "support/fake_service.h"
#include "support/test_client.h"

namespace nubrik {
namespace {

using testing::AfterAnswer;
using testing::FakeService;
using testing::RunningEcho;

// The connection back gives up sooner than the service's default, so that
// the cases of a silent port end quickly.
echo::EchoLimits ShortLimits(std::size_t maxChecks = 64) {
  echo::EchoLimits limits;
  limits.callBackMs = 1'000;
  limits.maxChecks = maxChecks;
  return limits;
}

std::string Port(std::uint16_t port) { return std::to_string(port); }

class ReachCheckTest : public ::testing::Test {
 protected:
  std::uint16_t StartServer() {
    server_.Start(0);
    return server_.Server().BoundPort();
  }

  Publication publication_;
  AccessLog log_;
  ReachProbe probe_;
  FileServer server_{publication_, log_, &probe_};
  RunningEcho echo_{ShortLimits()};
};

TEST_F(ReachCheckTest, TheProgramItselfAnsweringIsReachable) {
  // The program's handler behind a server that also notes what was asked:
  // the echo's request leaves no line in the log.
  RequestHandler handler(publication_, log_, &probe_);
  http::HttpServer server;
  std::mutex mutex;
  std::vector<std::string> asked;
  server.SetOnCommandGet([&](const http::RequestInfo& request, http::ResponseInfo& response) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      asked.push_back(request.DocumentPath);
    }
    handler.IdHTTPServer1CommandGet(request, response);
  });
  server.SetOnDisconnect(
      [&](const http::ClosedConnection& closed) { handler.IdHTTPServer1Disconnect(closed); });
  server.SetDefaultPort(0);
  server.SetActive(true);
  const std::uint16_t port = server.BoundPort();
  testing::LogWatcher watcher(log_);
  const ReachResult result = CheckReach(echo_.Url(), port, probe_);
  EXPECT_EQ(result.Verdict, ReachVerdict::kReachable);
  EXPECT_EQ(ReachLine(result),
            "到達確認: OK 127.0.0.1:" + Port(port) + " 外からこのプログラムに届きます");

  // The echo asked for the probe, which nobody gets once the check is over;
  // only that later request is a stranger's, and logged.
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(asked.size(), 1u);
    path = asked[0];
  }
  ASSERT_TRUE(path.starts_with("/.nubrik-reach/")) << path;
  EXPECT_FALSE(probe_.AnswerFor(path));
  EXPECT_TRUE(testing::Fetch(port, "GET " + path + " HTTP/1.1\r\n\r\n")
                  .starts_with("HTTP/1.1 404 Not Found\r\n"));
  server.SetActive(false);  // every disconnect handler has run
  EXPECT_EQ(watcher.Lines(), (std::vector<std::string>{
                                 "IP: 127.0.0.1 Method: GET Request: " + path,
                                 "Disconnect: 127.0.0.1",
                             }));
}

TEST_F(ReachCheckTest, NothingOrSomethingElseOnThePortIsUnreachable) {
  struct Case {
    const char* what;
    bool listening;
    std::string answer;  // of what listens there; empty: it stays silent
    const char* says;
  };
  const Case cases[] = {
      {"nothing listens", false, "", "外からの接続が断られました"},
      {"a router's page", true,
       "HTTP/1.1 200 OK\r\nContent-Length: 26\r\n\r\n<html>Router login</html>\n",
       "このプログラムではないサーバーが応答しました（HTTP 200、"},
      {"a page asking for a password", true,
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n",
       "（HTTP 401、"},
      {"another answer of the same shape", true,
       "HTTP/1.1 200 OK\r\nContent-Length: 32\r\n\r\n0123456789abcdef0123456789abcdef",
       "（HTTP 200、"},
      {"no HTTP at all", true, "SSH-2.0-OpenSSH_9.2\r\n", "（HTTPでない応答、"},
      {"a port that accepts and stays silent", true, "", "外から接続できません（応答なし）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FakeService> there;
    std::uint16_t port = testing::UnusedLoopbackPort();
    if (c.listening) {
      there = std::make_unique<FakeService>(c.answer, AfterAnswer::kClose);
      port = there->Port();
    }
    const ReachResult result = CheckReach(echo_.Url(), port, probe_);
    EXPECT_EQ(result.Verdict, ReachVerdict::kUnreachable);
    const std::string line = ReachLine(result);
    EXPECT_TRUE(line.starts_with("到達確認: NG 127.0.0.1:" + Port(port) + " ")) << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    if (there) {
      // One fixed request, with the nonce of the check, which is void now.
      const std::string request = there->Request();
      const std::string start = "GET /.nubrik-reach/";
      ASSERT_TRUE(request.starts_with(start)) << request;
      const std::string nonce = request.substr(start.size(), 32);
      EXPECT_EQ(request, start + nonce + " HTTP/1.1\r\nHost: 127.0.0.1:" + Port(port) +
                             "\r\nUser-Agent: nubrik-echo\r\nConnection: close\r\n\r\n");
      EXPECT_FALSE(probe_.AnswerFor("/.nubrik-reach/" + nonce));
    }
  }
}

bool NoRandomBytes(unsigned char*, std::size_t) { return false; }

TEST_F(ReachCheckTest, AServiceWithoutTheCheckOrNoServiceGivesALineThatSaysSo) {
  const std::uint16_t port = StartServer();
  const std::string noCheck = "このサービスは外からの到達確認に対応していません";
  struct Case {
    const char* what;
    std::string answer;  // of the service; empty: it stays silent
    const char* says;
  };
  const Case cases[] = {
      {"a plain echo's 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       noCheck.c_str()},
      {"an echo that answers every path with the address",
       "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.7\r\n", noCheck.c_str()},
      {"a report of an unknown kind",
       "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\nreach maybe 127.0.0.1:8080\n",
       noCheck.c_str()},
      {"a report that points elsewhere",
       "HTTP/1.1 200 OK\r\nLocation: http://example.org/\r\nContent-Length: 24\r\n\r\n"
       "reach ok 127.0.0.1:8080\n",
       noCheck.c_str()},
      {"a check of this caller still running",
       "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n",
       "このアドレスからの別の確認がまだ続いています"},
      {"too many checks", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
       "確認サービスが混み合っています"},
      {"a service that never answers", "",
       "確認サービスから答えがありません（receiving the response failed or timed out）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeService service(c.answer, AfterAnswer::kClose);
    const ReachResult result =
        CheckReach(service.Url(), port, probe_, HttpClientLimits{500, 1'000});
    EXPECT_EQ(result.Verdict, ReachVerdict::kNotChecked);
    EXPECT_EQ(ReachLine(result), "到達確認: -- 127.0.0.1:" + Port(service.Port()) + " " + c.says);
    EXPECT_TRUE(service.Request().starts_with("GET /reach?port=" + Port(port) + "&nonce="));
  }

  // nubrik-echo with its check turned off, and no service at all.
  RunningEcho plain(ShortLimits(0));
  EXPECT_EQ(ReachLine(CheckReach(plain.Url(), port, probe_)),
            "到達確認: -- 127.0.0.1:" + Port(plain.Port()) + " " + noCheck);
  const std::uint16_t none = testing::UnusedLoopbackPort();
  EXPECT_EQ(ReachLine(CheckReach("http://127.0.0.1:" + Port(none) + "/ip.php", port, probe_)),
            "到達確認: -- 127.0.0.1:" + Port(none) +
                " 確認サービスから答えがありません（connection refused）");

  // The built-in service has no check and is not asked; and without random
  // bytes there is no probe that nobody could guess, so no service is asked.
  // (The source fails for both: whatever happens, nothing leaves loopback.)
  FakeService unasked("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", AfterAnswer::kClose);
  platform::SetRandomSourceForTesting(NoRandomBytes);
  const ReachResult builtIn = CheckReach(kDefaultGetIPURL, port, probe_);
  const ReachResult result = CheckReach(unasked.Url(), port, probe_);
  platform::SetRandomSourceForTesting(nullptr);
  EXPECT_EQ(builtIn.Verdict, ReachVerdict::kNotChecked);
  EXPECT_TRUE(
      ReachLine(builtIn).starts_with("到達確認: -- checkip.amazonaws.com:80 既定のサービスには"))
      << ReachLine(builtIn);
  EXPECT_EQ(ReachLine(result), "到達確認: -- 127.0.0.1:" + Port(unasked.Port()) +
                                   " 乱数が得られないため確認できません");
  EXPECT_EQ(unasked.Connections(), 0);
}

TEST_F(ReachCheckTest, OneCheckPerCallerAtATimeAndABoundedNumberInAll) {
  RunningEcho echo(ShortLimits(1));
  // The first check waits on a port that accepts and stays silent.
  FakeService silent("", AfterAnswer::kClose);
  std::string first;
  std::thread firstCheck(
      [&] { first = testing::Fetch(echo.Port(), testing::ReachRequest(silent.Port())); });
  for (int i = 0; i < 400 && silent.Connections() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(silent.Connections(), 1);

  const std::string busy = testing::Fetch(echo.Port(), testing::ReachRequest(silent.Port()));
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 429 Too Many Requests\r\n")) << busy;
  // Its address still learns its address meanwhile.
  EXPECT_TRUE(
      testing::Fetch(echo.Port(), "GET /ip.php HTTP/1.1\r\n\r\n").ends_with("\r\n\r\n127.0.0.1"));
#ifndef _WIN32
  // Another caller finds the one place in all taken.
  const std::string full =
      testing::FetchFrom("127.0.0.2", echo.Port(), testing::ReachRequest(silent.Port()));
  EXPECT_TRUE(full.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << full;
#endif

  firstCheck.join();
  EXPECT_TRUE(first.ends_with("\r\n\r\nreach timeout 127.0.0.1:" + Port(silent.Port()) + "\n"))
      << first;
  // The place is free again.
  const std::uint16_t none = testing::UnusedLoopbackPort();
  EXPECT_TRUE(testing::Fetch(echo.Port(), testing::ReachRequest(none))
                  .ends_with("\r\n\r\nreach refused 127.0.0.1:" + Port(none) + "\n"));
}

#ifndef _WIN32
TEST_F(ReachCheckTest, TheEchoConnectsOnlyToTheCallersOwnAddress) {
  // Listens on 127.0.0.1 only: 127.0.0.2 at its port is not it.
  FakeService target("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", AfterAnswer::kClose);
  const std::string elsewhere = "&host=127.0.0.1&address=127.0.0.1&to=127.0.0.1";
  const std::string fromOther = testing::FetchFrom("127.0.0.2", echo_.Port(),
                                                   testing::ReachRequest(target.Port(), elsewhere));
  EXPECT_TRUE(fromOther.ends_with("\r\n\r\nreach refused 127.0.0.2:" + Port(target.Port()) + "\n"))
      << fromOther;
  EXPECT_EQ(target.Connections(), 0);

  // The same request from the address it listens on reaches it.
  const std::string fromItself =
      testing::Fetch(echo_.Port(), testing::ReachRequest(target.Port(), elsewhere));
  EXPECT_TRUE(
      fromItself.ends_with("\r\n\r\nreach other 127.0.0.1:" + Port(target.Port()) + " 200\n"))
      << fromItself;
  EXPECT_EQ(target.Connections(), 1);
}
#endif

}  // namespace
}  // namespace nubrik
