// nubrik-echo over IPv4 and IPv6 at once: each caller learns its own
// address and is connected back over the family it came by. On loopback
// (127.0.0.1 and ::1), in process and (Linux) the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "running_echo.h"
#include "support/fake_service.h"
#include "support/test_client.h"

#if !defined(_WIN32) && defined(NUBRIK_ECHO_PATH)
#include "support/child_process.h"
#endif

namespace nubrik {
namespace {

using platform::IpFamily;
using testing::AfterAnswer;
using testing::FakeService;
using testing::RunningEcho;

const std::string kAddressRequest = "GET /ip.php HTTP/1.1\r\nHost: echo\r\n\r\n";
// ::1 in the server's text form, which the echo answers with.
const std::string kIPv6Loopback = "0:0:0:0:0:0:0:1";

std::string Body(const std::string& answer) { return testing::Split(answer).body; }

echo::EchoLimits ShortLimits() {
  echo::EchoLimits limits;
  limits.callBackMs = 1'000;
  return limits;
}

class EchoFamiliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::HasIPv6()) GTEST_SKIP() << "the system offers no IPv6";
  }
};

TEST_F(EchoFamiliesTest, EachCallerLearnsItsOwnAddressAndIsConnectedBackOverItsFamily) {
  RunningEcho echo(ShortLimits(), {"127.0.0.1", "::1"});
  ASSERT_NE(echo.Port(), 0);
  EXPECT_EQ(Body(testing::Fetch(echo.Port(), kAddressRequest, IpFamily::kV4)), "127.0.0.1");
  EXPECT_EQ(Body(testing::Fetch(echo.Port(), kAddressRequest, IpFamily::kV6)), kIPv6Loopback);

  struct Case {
    const char* what;
    IpFamily caller;
    IpFamily target;  // where something answers at the port asked for
    const char* report;
  };
  const Case cases[] = {
      {"IPv4 caller, a server on its address", IpFamily::kV4, IpFamily::kV4, "other"},
      {"IPv6 caller, a server on its address", IpFamily::kV6, IpFamily::kV6, "other"},
      // The port answers only over the other family: the caller's own
      // address at that port is not it.
      {"IPv6 caller, a server on IPv4 only", IpFamily::kV6, IpFamily::kV4, "refused"},
      {"IPv4 caller, a server on IPv6 only", IpFamily::kV4, IpFamily::kV6, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeService target("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", AfterAnswer::kClose,
                       c.target);
    const std::string where = c.caller == IpFamily::kV4
                                  ? "127.0.0.1:" + std::to_string(target.Port())
                                  : "[" + kIPv6Loopback + "]:" + std::to_string(target.Port());
    const std::string expected = "reach " + std::string(c.report) + " " + where +
                                 (c.caller == c.target ? " 200" : "") + "\n";
    EXPECT_EQ(Body(testing::Fetch(echo.Port(), testing::ReachRequest(target.Port()), c.caller)),
              expected);
    if (c.caller == c.target) {
      // The probe names the host as a URL would: an IPv6 one in brackets.
      const std::string request = target.Request();
      EXPECT_NE(request.find("\r\nHost: " + where + "\r\n"), std::string::npos) << request;
    }
  }
}

#if !defined(_WIN32) && defined(NUBRIK_ECHO_PATH)
TEST_F(EchoFamiliesTest, TheProgramListensOnBothLoopbacksUnlessAddressesAreNamed) {
  struct Case {
    std::vector<std::string> addresses;  // each given with --address
    const char* listening;               // the line, with PORT for the port
    bool overIPv4;
    bool overIPv6;
  };
  const Case cases[] = {
      {{}, "listening on 127.0.0.1:PORT [::1]:PORT", true, true},
      {{"127.0.0.1"}, "listening on 127.0.0.1:PORT", true, false},
      {{"::1"}, "listening on [::1]:PORT", false, true},
      {{"::1", "127.0.0.1"}, "listening on [::1]:PORT 127.0.0.1:PORT", true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {NUBRIK_ECHO_PATH, "--port", "0"};
    for (const std::string& address : c.addresses) {
      arguments.push_back("--address");
      arguments.push_back(address);
    }
    SCOPED_TRACE(c.listening);
    testing::RunningProgram echo(arguments);
    const std::string line = echo.ReadLine();
    const std::size_t colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string port = line.substr(colon + 1);
    std::string expected = c.listening;
    for (std::size_t at; (at = expected.find("PORT")) != std::string::npos;) {
      expected.replace(at, 4, port);
    }
    EXPECT_EQ(line, expected);
    const auto number = static_cast<std::uint16_t>(std::stoi(port));
    const std::string overIPv4 = testing::Fetch(number, kAddressRequest, IpFamily::kV4);
    const std::string overIPv6 = testing::Fetch(number, kAddressRequest, IpFamily::kV6);
    EXPECT_EQ(Body(overIPv4) == "127.0.0.1", c.overIPv4) << overIPv4;
    EXPECT_EQ(Body(overIPv6) == kIPv6Loopback, c.overIPv6) << overIPv6;
  }
}
#endif

}  // namespace
}  // namespace nubrik
