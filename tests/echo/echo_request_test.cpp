// What nubrik-echo reads from a request, the report both sides share, and
// who counts as one caller: pure functions, no sockets.
#include "tools/echo/echo_request.h"

#include <gtest/gtest.h>

#include "reach/reach_exchange.h"

namespace nubrik::echo {
namespace {

using Kind = EchoRequest::Kind;

// 32 letters and digits, long enough for the table to cut down to 16 characters, which is
// accepted, and to 15, which is refused.
const std::string kNonce = "0123456789abcdef0123456789abcdef";
// Mixed case on purpose: both cases of a letter must pass. Written twice it has 64 characters,
// still accepted; one more "0" makes 65, which is refused.
const std::string kAnswer = "FEDCBA9876543210fedcba9876543210";

TEST(EchoRequestTest, ReadsTheAddressTheCheckAndNothingElse) {
  struct Case {
    std::string head;
    Kind kind;
    // Compared for kReach alone; the 0 in the other rows is only a filler.
    std::uint16_t port;
  };
  // Stops before the HTTP version, so that a row can append a further parameter, and
  // check.substr(3) can drop "GET" to put another method in front.
  const std::string check = "GET /reach?port=8080&nonce=" + kNonce + "&answer=" + kAnswer;
  // A wrong method or path gives kNotFound even when the query is good, as in the POST row; the
  // right method and path with a missing, repeated or malformed parameter gives kBadReach. Ports 1
  // and 65535 are the accepted ends of the range, 0 and 65536 lie just outside it, and "+80" is
  // refused because a sign is not a digit.
  const Case cases[] = {
      {"GET /ip.php HTTP/1.1\r\nHost: x\r\n\r\n", Kind::kAddress, 0},
      {"GET /ip.php?x=1 HTTP/1.0\n\n", Kind::kAddress, 0},
      {"GET /ip.phpx HTTP/1.1\r\n\r\n", Kind::kNotFound, 0},
      {"POST /ip.php HTTP/1.1\r\n\r\n", Kind::kNotFound, 0},
      {"get /ip.php HTTP/1.1\r\n\r\n", Kind::kNotFound, 0},
      {"GET / HTTP/1.1\r\n\r\n", Kind::kNotFound, 0},
      {check + " HTTP/1.1\r\n\r\n", Kind::kReach, 8080},
      // Any order; names it does not know are passed over.
      {"GET /reach?answer=" + kAnswer + "&x=1&nonce=" + kNonce + "&port=1 HTTP/1.1\r\n\r\n",
       Kind::kReach, 1},
      {"GET /reach?port=65535&nonce=" + kNonce.substr(0, 16) + "&answer=" + kAnswer + kAnswer +
           " HTTP/1.1\r\n\r\n",
       Kind::kReach, 65535},
      {"POST" + check.substr(3) + " HTTP/1.1\r\n\r\n", Kind::kNotFound, 0},
      {"GET /reach HTTP/1.1\r\n\r\n", Kind::kBadReach, 0},
      {"GET /reach?port=8080&nonce=" + kNonce + " HTTP/1.1\r\n\r\n", Kind::kBadReach, 0},
      {check + "&port=8081 HTTP/1.1\r\n\r\n", Kind::kBadReach, 0},
      {"GET /reach?port=0&nonce=" + kNonce + "&answer=" + kAnswer + " HTTP/1.1\r\n\r\n",
       Kind::kBadReach, 0},
      {"GET /reach?port=65536&nonce=" + kNonce + "&answer=" + kAnswer + " HTTP/1.1\r\n\r\n",
       Kind::kBadReach, 0},
      {"GET /reach?port=+80&nonce=" + kNonce + "&answer=" + kAnswer + " HTTP/1.1\r\n\r\n",
       Kind::kBadReach, 0},
      // Nothing but letters and digits goes into the request it sends.
      {"GET /reach?port=80&nonce=" + kNonce + "%20HTTP/1.1%0D%0AHost:x&answer=" + kAnswer +
           " HTTP/1.1\r\n\r\n",
       Kind::kBadReach, 0},
      {"GET /reach?port=80&nonce=../../" + kNonce + "&answer=" + kAnswer + " HTTP/1.1\r\n\r\n",
       Kind::kBadReach, 0},
      {"GET /reach?port=80&nonce=" + kNonce.substr(0, 15) + "&answer=" + kAnswer +
           " HTTP/1.1\r\n\r\n",
       Kind::kBadReach, 0},
      {"GET /reach?port=80&nonce=" + kNonce + "&answer=" + kAnswer + kAnswer + "0" +
           " HTTP/1.1\r\n\r\n",
       Kind::kBadReach, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const EchoRequest request = ReadEchoRequest(c.head);
    EXPECT_EQ(request.kind, c.kind);
    // Port and tokens carry a meaning only in an accepted check, so nothing is expected of them
    // for the other kinds.
    if (c.kind == Kind::kReach) {
      EXPECT_EQ(request.port, c.port);
      EXPECT_TRUE(IsReachToken(request.nonce) && IsReachToken(request.answer));
    }
  }
}

TEST(ReachReportTest, ReadsBackWhatItWritesAndNothingElse) {
  // kOtherAnswer comes twice because its status is part of the text, and 0 must survive the round
  // trip as well as 401. The IPv6 address must come back with its brackets and capitals unchanged.
  const ReachReport reports[] = {
      {CallBackOutcome::kAnswered, "203.0.113.7:8080", 0},
      {CallBackOutcome::kRefused, "[2001:DB8:0:0:0:0:0:1]:80", 0},
      {CallBackOutcome::kTimedOut, "203.0.113.7:65535", 0},
      {CallBackOutcome::kOtherAnswer, "203.0.113.7:8080", 401},
      {CallBackOutcome::kOtherAnswer, "203.0.113.7:8080", 0},
  };
  for (const ReachReport& report : reports) {
    const std::string text = FormatReachReport(report);
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseReachReport(text), report);
  }
  EXPECT_EQ(FormatReachReport(reports[3]), "reach other 203.0.113.7:8080 401\n");
  // Line ends and blanks after the report are tolerated; a second report after the line end is
  // not, as the list below shows.
  EXPECT_EQ(ParseReachReport("reach ok 203.0.113.7:8080\r\n  "), reports[0]);
  // The words are case-sensitive. A status must follow "other" and may not follow "ok"; -1 and
  // 1000 are both out of its range. The last body hides an escape sequence in front of the
  // address.
  for (const char* body : {"", "203.0.113.7", "reach", "reach ok", "reach yes 1.2.3.4:5",
                           "Reach ok 1.2.3.4:5", "reach ok 1.2.3.4:5 6", "reach other 1.2.3.4:5",
                           "reach other 1.2.3.4:5 1000", "reach other 1.2.3.4:5 -1",
                           "reach ok 1.2.3.4:5\nreach ok 6.7.8.9:1", "reach ok \x1b[2J1.2.3.4:5"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(ParseReachReport(body));
  }
}

}  // namespace
}  // namespace nubrik::echo
