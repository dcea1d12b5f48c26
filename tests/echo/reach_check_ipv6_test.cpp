// The check from outside over IPv6 on loopback, all parts real: the
// program's client asks nubrik-echo at [::1], the echo sees ::1 and connects
// back over IPv6 to the program's server, which answers the probe.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "http/file_server.h"
#include "reach/reach_check.h"
#include "running_echo.h"
#include "settings/server_settings.h"
#include "support/fake_service.h"

namespace nubrik {
namespace {

using platform::IpFamily;
using testing::AfterAnswer;
using testing::FakeService;
using testing::RunningEcho;

// ::1 as the echo reports the caller's address.
const std::string kCaller = "[0:0:0:0:0:0:0:1]:";

echo::EchoLimits ShortLimits() {
  echo::EchoLimits limits;
  limits.callBackMs = 1'000;
  return limits;
}

std::string Port(std::uint16_t port) { return std::to_string(port); }

class ReachCheckIPv6Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::HasIPv6()) GTEST_SKIP() << "the system offers no IPv6";
    server_.Start(0);
  }

  Publication publication_;
  AccessLog log_;
  ReachProbe probe_;
  FileServer server_{publication_, log_, &probe_};
  RunningEcho echo_{ShortLimits(), {"127.0.0.1", "::1"}};
};

TEST_F(ReachCheckIPv6Test, TheProgramAnsweringOverIPv6IsReachableAndItsLineSaysIPv6) {
  const std::uint16_t port = server_.Server().BoundPortV6();
  ASSERT_NE(port, 0);
  const ReachResult result = CheckReach(echo_.UrlAt("[::1]"), port, probe_, IpFamily::kV6);
  EXPECT_EQ(result.Verdict, ReachVerdict::kReachable);
  EXPECT_EQ(result.Family, IpFamily::kV6);
  EXPECT_EQ(ReachLine(result),
            "到達確認 (IPv6): OK " + kCaller + Port(port) + " 外からこのプログラムに届きます");
}

TEST_F(ReachCheckIPv6Test, ChecksOverBothFamiliesRunSideBySideWithOneProbe) {
  // Each check's echo asks for its own nonce while the other's is pending:
  // both must be answered.
  const std::uint16_t port4 = server_.Server().BoundPort();
  const std::uint16_t port6 = server_.Server().BoundPortV6();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto overIPv4 = std::async(
        std::launch::async, [&] { return CheckReach(echo_.Url(), port4, probe_, IpFamily::kV4); });
    auto overIPv6 = std::async(std::launch::async, [&] {
      return CheckReach(echo_.UrlAt("[::1]"), port6, probe_, IpFamily::kV6);
    });
    EXPECT_EQ(ReachLine(overIPv4.get()),
              "到達確認: OK 127.0.0.1:" + Port(port4) + " 外からこのプログラムに届きます");
    EXPECT_EQ(ReachLine(overIPv6.get()),
              "到達確認 (IPv6): OK " + kCaller + Port(port6) + " 外からこのプログラムに届きます");
  }
}

TEST_F(ReachCheckIPv6Test, NothingOnTheIPv6PortIsUnreachableThoughIPv4AnswersThere) {
  // The IPv4 side of the port answers; over IPv6 only the IPv6 side counts.
  FakeService ipv4Only("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", AfterAnswer::kClose);
  const ReachResult result =
      CheckReach(echo_.UrlAt("[::1]"), ipv4Only.Port(), probe_, IpFamily::kV6);
  EXPECT_EQ(result.Verdict, ReachVerdict::kUnreachable);
  const std::string line = ReachLine(result);
  EXPECT_TRUE(line.starts_with("到達確認 (IPv6): NG " + kCaller + Port(ipv4Only.Port()) +
                               " 外からの接続が断られました"))
      << line;
  EXPECT_EQ(ipv4Only.Connections(), 0);
}

TEST_F(ReachCheckIPv6Test, AServiceWithoutAnIPv6AddressOrTheBuiltInOneIsNotAsked) {
  const std::uint16_t port = server_.Server().BoundPortV6();
  // Known by an IPv4 address alone: the IPv4 check asks it, the IPv6 one
  // cannot.
  FakeService ipv4Service("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                          AfterAnswer::kClose);
  struct Case {
    std::string url;
    std::string line;
  };
  const Case cases[] = {
      {ipv4Service.Url(), "到達確認 (IPv6): -- 127.0.0.1:" + Port(ipv4Service.Port()) +
                              " 確認サービスに IPv6 のアドレスがないため、IPv6 では確認できません"},
      {"http://[::1:" + Port(ipv4Service.Port()) + "/ip.php",
       "到達確認 (IPv6): -- http://[::1:" + Port(ipv4Service.Port()) +
           "/ip.php 確認サービスのURLが使えません（invalid host in URL）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const ReachResult result = CheckReach(c.url, port, probe_, IpFamily::kV6);
    EXPECT_EQ(result.Verdict, ReachVerdict::kNotChecked);
    EXPECT_EQ(ReachLine(result), c.line);
  }
  EXPECT_EQ(ipv4Service.Connections(), 0);
  const std::string builtIn = ReachLine(CheckReach(kDefaultGetIPURL, port, probe_, IpFamily::kV6));
  EXPECT_TRUE(
      builtIn.starts_with("到達確認 (IPv6): -- checkip.amazonaws.com:80 既定のサービスには"))
      << builtIn;
  // The same service over IPv4 gives today's line, without the family.
  EXPECT_EQ(
      ReachLine(ReachCheckTooSlow(echo_.UrlAt("[::1]"), 5, IpFamily::kV6)),
      "到達確認 (IPv6): -- [::1]:" + Port(echo_.Port()) + " 確認が5秒以内に終わりませんでした");
  EXPECT_EQ(ReachLine(ReachCheckTooSlow(echo_.Url(), 5)),
            "到達確認: -- 127.0.0.1:" + Port(echo_.Port()) + " 確認が5秒以内に終わりませんでした");
}

}  // namespace
}  // namespace nubrik
