// The address lookup against the real nubrik-echo on loopback.
#if !defined(_WIN32) && defined(NUBRIK_ECHO_PATH)

#include <gtest/gtest.h>

#include <string>

#include "reach/address_lookup.h"
#include "settings/server_settings.h"
#include "support/child_process.h"
#include "support/test_client.h"

namespace nubrik {
namespace {

// Each test gets its own service process. Port 0 lets the system pick a free port, so parallel
// runs do not collide, and the first line of output tells which one it was. The lookup's URL lives
// in the global ServerSettings, so a copy is kept here and put back afterwards, or later tests
// would ask a service that has ended.
class EchoServiceTest : public ::testing::Test {
 protected:
  EchoServiceTest()
      : saved_(ServerSettings), echo_({NUBRIK_ECHO_PATH, "--address", "127.0.0.1", "--port", "0"}) {
    // "listening on 127.0.0.1:PORT"
    const std::string line = echo_.ReadLine();
    const std::size_t colon = line.rfind(':');
    // A line ending in ":49152" leaves "49152". Without a colon port_ stays empty, which the tests
    // assert on before using it.
    if (colon != std::string::npos) port_ = line.substr(colon + 1);
  }
  ~EchoServiceTest() override { ServerSettings = saved_; }

  ServerSettingsRecord saved_;
  testing::RunningProgram echo_;
  std::string port_;
};

TEST_F(EchoServiceTest, LookupLearnsTheLoopbackAddress) {
  ASSERT_TRUE(echo_.Started());
  ASSERT_FALSE(port_.empty());
  ServerSettings.GetIPURL = "http://127.0.0.1:" + port_ + "/ip.php";
  const std::string address = FetchGlobalIP();
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_TRUE(IsIPv4Address(address));
}

TEST_F(EchoServiceTest, AnswersOnlyAGetOfIpPhp) {
  ASSERT_FALSE(port_.empty());
  struct Case {
    const char* request;
    const char* expected;
  };
  // The first three rows give the whole answer, the others just the status line.
  const Case cases[] = {
      {"GET /ip.php HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: "
       "close\r\n\r\n127.0.0.1"},
      {"GET /ip.php?x=1 HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: "
       "close\r\n\r\n127.0.0.1"},
      {"GET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: "
       "close\r\n\r\nNot Found\n"},
      {"GET /ip.phpx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"POST /ip.php HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"get /ip.php HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string answer =
        testing::Fetch(static_cast<std::uint16_t>(std::stoi(port_)), c.request);
    // substr stops at the end of a short answer, so a truncated reply fails the comparison instead
    // of throwing.
    EXPECT_EQ(answer.substr(0, std::string(c.expected).size()), c.expected);
  }
}

}  // namespace
}  // namespace nubrik

#endif
