/*
 * Checks which texts count as IPv4 addresses, and how the external address is fetched over HTTP
 * from a scripted service on loopback. A test starts a FakeService with a fixed answer, points
 * ServerSettings.GetIPURL at it and calls FetchGlobalIP, which reads its target from that shared
 * setting. Failures show in two ways: HttpClient::Get throws HttpClientError, while FetchGlobalIP
 * gives the empty text. Some tests also look at the request or the number of connections that the
 * service saw.
 */
#include "reach/address_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/http_client.h"
#include "client/http_client_response.h"
#include "settings/server_settings.h"
#include "support/fake_service.h"

namespace nubrik {
namespace {

using testing::AfterAnswer;
using testing::FakeService;

// Short enough that a case which waits for the limit is quick, long enough
// for loopback on a loaded machine.
const HttpClientLimits kShortLimits{2'000, 3'000};

// Keeps a copy of the whole settings record from before the test body and writes it back
// afterwards, so a GetIPURL that points at a finished service does not leak into later tests.
class AddressLookupTest : public ::testing::Test {
 protected:
  AddressLookupTest() : saved_(ServerSettings) {}
  ~AddressLookupTest() override { ServerSettings = saved_; }

  ServerSettingsRecord saved_;
};

TEST(IsIPv4Address, AcceptsDottedQuadsAsTextToIntReadsThem) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"192.168.0.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"010.001.000.001", true},
      {"+1.2.3.4", true},
      {"0x7F.0.0.1", true},
      {"$C0.$A8.0.1", true},
      {"-0.1.2.3", true},
      {" 1.2.3.4", true},
      {"1. 2.3.4", true},
      {"1.2. 3.4", true},
      {"1.2.3. 4", true},
      {"256.1.1.1", false},
      {"1.2.3.256", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1..2.3", false},
      {".1.2.3", false},
      {"1.2.3.", false},
      {"1.2.3.4 ", false},
      {"-1.2.3.4", false},
      {"a.b.c.d", false},
      {"1.2.3.4x", false},
      {"1.2.3.4\n", false},
      {"::1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPv4Address(c.text), c.expected);
  }
}

TEST_F(AddressLookupTest, SendsExactlyTheRequest) {
  FakeService service("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n1.2.3.4", AfterAnswer::kClose);
  ServerSettings.GetIPURL = service.Url("/ip.php?v=1");
  EXPECT_EQ(FetchGlobalIP(kShortLimits), "1.2.3.4");
  // Compared byte for byte, so the order of the headers counts too, as do the query in the target
  // and the port in Host.
  EXPECT_EQ(service.Request(),
            "GET /ip.php?v=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(service.Port()) +
                "\r\n"
                "Accept: text/html, */*\r\n"
                "Accept-Encoding: identity\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                "\r\n");
}

// Runs each answer through the client and then through the lookup. A body of "" differs from no
// body: a 204 gives the client an empty text without an exception, but the lookup returns "" for
// both.
TEST_F(AddressLookupTest, AnswersGiveTheBodyOrFail) {
  struct Case {
    const char* note;
    std::string answer;
    AfterAnswer after;
    std::optional<std::string> body;  // nothing: the client raises
  };
  // A body of exactly the limit is accepted and one byte more is refused. The lookup returns this
  // run of digits whole, so it does not check that the body is an address.
  const std::string big(kMaxResponseBody, '1');
  // Where the service holds the connection open, the client must find the end of the body from the
  // length, the chunks or the status. A body that only a close would end then fails at the time
  // limit. Redirects are not followed, and a Location header makes even a 200 fail.
  const Case cases[] = {
      {"address with CR LF", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.7\r\n",
       AfterAnswer::kHoldOpen, "203.0.113.7\r\n"},
      {"blank body", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n \t\r\n\r\n",
       AfterAnswer::kHoldOpen, " \t\r\n\r\n"},
      {"empty 200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", AfterAnswer::kHoldOpen, ""},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", AfterAnswer::kHoldOpen, ""},
      {"404 with an address as body", "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\n1.2.3.4",
       AfterAnswer::kHoldOpen, std::nullopt},
      {"500 with a body", "HTTP/1.1 500 Oops\r\nContent-Length: 7\r\n\r\n1.2.3.4",
       AfterAnswer::kClose, std::nullopt},
      {"301", "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
       AfterAnswer::kClose, std::nullopt},
      {"302", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 7\r\n\r\n1.2.3.4",
       AfterAnswer::kClose, std::nullopt},
      {"200 carrying Location",
       "HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 7\r\n\r\n1.2.3.4",
       AfterAnswer::kClose, std::nullopt},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n6\r\n203.0.\r\n5\r\n113.7\r\n0\r\n\r\n",
       AfterAnswer::kHoldOpen, "203.0.113.7"},
      {"close-delimited", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n203.0.113.7\n",
       AfterAnswer::kClose, "203.0.113.7\n"},
      {"100 Continue first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n203.0.113.7",
       AfterAnswer::kHoldOpen, "203.0.113.7"},
      {"largest body", "HTTP/1.1 200 OK\r\n\r\n" + big, AfterAnswer::kClose, big},
      {"body over 64 KiB", "HTTP/1.1 200 OK\r\n\r\n" + big + "1", AfterAnswer::kClose,
       std::nullopt},
      {"length over 64 KiB", "HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n",
       AfterAnswer::kHoldOpen, std::nullopt},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n203.0", AfterAnswer::kClose,
       std::nullopt},
      {"close-delimited body never closed", "HTTP/1.1 200 OK\r\n\r\n203.0.113.7",
       AfterAnswer::kHoldOpen, std::nullopt},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Len", AfterAnswer::kClose, std::nullopt},
      {"not HTTP", "203.0.113.7\r\n\r\n", AfterAnswer::kClose, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    {
      FakeService service(c.answer, c.after);
      HttpClient client(kShortLimits);
      // Stays without a value if Get throws, which is what the failing cases expect. Only
      // HttpClientError is caught; another exception fails the test.
      std::optional<std::string> body;
      try {
        body = client.Get(service.Url());
      } catch (const HttpClientError&) {
      }
      EXPECT_EQ(body, c.body);
    }
    {
      // The lookup gives the same body trimmed, or the empty text.
      FakeService service(c.answer, c.after);
      ServerSettings.GetIPURL = service.Url();
      std::string expected;
      if (c.body) {
        std::size_t first = c.body->find_first_not_of(" \t\r\n");
        std::size_t last = c.body->find_last_not_of(" \t\r\n");
        if (first != std::string::npos) expected = c.body->substr(first, last - first + 1);
      }
      EXPECT_EQ(FetchGlobalIP(kShortLimits), expected);
    }
  }
}

TEST_F(AddressLookupTest, TrimsEveryControlByteAtBothEndsOnly) {
  // The \x01 in the middle must survive, since trimming stops at the first byte from each end that
  // is no blank. Where char is signed, \xff is negative, so a plain comparison with the space
  // would wrongly cut it off.
  const std::string inner = "203.0\x01.113.7\xff";  // bytes over 0x7F are not blanks
  // The explicit length of 5 is needed because the tail begins with a NUL byte, at which a string
  // made from the bare literal would end.
  FakeService service("HTTP/1.1 200 OK\r\n\r\n\x01\x1f \t" + inner + std::string("\0 \x10\r\n", 5),
                      AfterAnswer::kClose);
  ServerSettings.GetIPURL = service.Url();
  EXPECT_EQ(FetchGlobalIP(kShortLimits), inner);
}

TEST_F(AddressLookupTest, UrlsItCannotUseFailWithoutConnecting) {
  FakeService service("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n1.2.3.4", AfterAnswer::kClose);
  const std::string port = std::to_string(service.Port());
  // The first two carry the port of the running service, so a client that ignored the wrong or
  // absent scheme would reach it and be counted below.
  const std::string urls[] = {
      "https://127.0.0.1:" + port + "/ip.php",
      "127.0.0.1:" + port + "/ip.php",
      "ftp://127.0.0.1/ip.php",
      "http:///ip.php",
      "",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    ServerSettings.GetIPURL = url;
    EXPECT_EQ(FetchGlobalIP(kShortLimits), "");
  }
  EXPECT_EQ(service.Connections(), 0);
}

TEST_F(AddressLookupTest, RefusedConnectionGivesTheEmptyText) {
  ServerSettings.GetIPURL =
      "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/ip.php";
  EXPECT_EQ(FetchGlobalIP(kShortLimits), "");
  // The same refusal seen from the client: it throws, and FetchGlobalIP turns that into the empty
  // text.
  HttpClient client(kShortLimits);
  EXPECT_THROW(client.Get(ServerSettings.GetIPURL), HttpClientError);
}

TEST_F(AddressLookupTest, SilentServiceEndsAtTheTimeLimit) {
  // The service takes the connection and the request but sends nothing, so only the limits passed
  // to FetchGlobalIP can end the wait.
  FakeService service("", AfterAnswer::kHoldOpen);
  ServerSettings.GetIPURL = service.Url();
  EXPECT_EQ(FetchGlobalIP(HttpClientLimits{1'000, 1'000}), "");
  // One connection means that the lookup does not try again after the time limit.
  EXPECT_EQ(service.Connections(), 1);
  EXPECT_NE(service.Request().find("GET /ip.php HTTP/1.1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace nubrik
