// The check from outside leaving from a chosen address of this machine: the
// echo sees, and connects back to, that address, not the one the system
// would choose (where a privacy address would stand and no pinhole leads).
// Linux answers every 127/8 address on loopback.
#include <gtest/gtest.h>

#include <string>

#include "client/http_client.h"
#include "http/file_server.h"
#include "reach/reach_check.h"
#include "running_echo.h"

namespace nubrik {
namespace {

using platform::IpFamily;
using testing::RunningEcho;

TEST(HttpClientLeaveFrom, TheServiceSeesTheAddressTheRequestLeavesFrom) {
  RunningEcho echo{echo::EchoLimits{}};
  struct Case {
    const char* source;
    const char* seen;
  };
  const Case cases[] = {{"", "127.0.0.1"}, {"127.0.0.2", "127.0.0.2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    HttpClient client;
    client.LeaveFrom(c.source);
    std::string body = client.Get(echo.Url());
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    EXPECT_EQ(body, c.seen);
  }
}

TEST(CheckReachFrom, TheEchoConnectsBackToTheAddressTheCheckLeavesFrom) {
  Publication publication;
  AccessLog log;
  ReachProbe probe;
  FileServer server{publication, log, &probe};
  server.Start(0);
  RunningEcho echo{echo::EchoLimits{}};
  const std::uint16_t port = server.Server().BoundPort();
  const ReachResult result = CheckReach(echo.Url(), port, probe, IpFamily::kV4, "127.0.0.2");
  EXPECT_EQ(ReachLine(result),
            "到達確認: OK 127.0.0.2:" + std::to_string(port) + " 外からこのプログラムに届きます");
}

}  // namespace
}  // namespace nubrik
