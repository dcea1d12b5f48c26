#include <gtest/gtest.h>

#include "acme/acme_transport.h"
#include "platform/socket.h"

namespace nubrik::acme {
namespace {

// Every way the CA can fail to answer ends in a response without status and
// with a reason, within the transport's time limit (a server that accepts
// and then says nothing would otherwise hold the order forever).
TEST(HttpsTransport, NoAnswerGivesAReasonAndNoStatus) {
  platform::ListenOptions options;
  options.address = "127.0.0.1";
  const platform::SocketHandle silent = platform::Listen(options);
  ASSERT_NE(silent, platform::kNoSocket);
  const std::string silentUrl =
      "https://127.0.0.1:" + std::to_string(platform::LocalPort(silent)) + "/directory";
  // A port that was just free: nothing listens there.
  const platform::SocketHandle closed = platform::Listen(options);
  const std::uint16_t closedPort = platform::LocalPort(closed);
  platform::Close(closed);

  struct Case {
    std::string url;
    std::string reason;
  };
  const Case cases[] = {
      {silentUrl, "no answer in time"},
      {"https://127.0.0.1:" + std::to_string(closedPort) + "/directory", "127.0.0.1: "},
      {"http://127.0.0.1/directory", "not an https URL"},
  };
  auto transport = MakeHttpsTransport(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const TransportResponse response = transport->Get(c.url);
    EXPECT_EQ(response.Status, 0);
    EXPECT_NE(response.Error.find(c.reason), std::string::npos) << response.Error;
  }
  platform::Close(silent);
}

}  // namespace
}  // namespace nubrik::acme
