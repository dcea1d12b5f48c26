#include <gtest/gtest.h>

#include "acme/http_message.h"

namespace nubrik::acme {
namespace {

TEST(HttpsUrl, SplitsHostPortAndTarget) {
  struct Case {
    std::string url;
    bool valid;
    std::string host;
    std::uint16_t port;
    std::string target;
    bool address;
  };
  const Case cases[] = {
      {"https://acme-v02.api.letsencrypt.org/directory", true, "acme-v02.api.letsencrypt.org", 443,
       "/directory", false},
      {"https://10.0.0.1:14000/dir", true, "10.0.0.1", 14000, "/dir", true},
      {"https://[2001:db8::1]:8443/a/b?c=d#frag", true, "2001:db8::1", 8443, "/a/b?c=d", true},
      {"HTTPS://ca.test", true, "ca.test", 443, "/", false},
      {"https://ca.test?x", true, "ca.test", 443, "/?x", false},
      {"http://ca.test/dir", false, "", 0, "", false},
      {"https://:443/dir", false, "", 0, "", false},
      {"https://ca.test:0/dir", false, "", 0, "", false},
      {"https://ca.test:70000/dir", false, "", 0, "", false},
      {"https://user@ca.test/dir", false, "", 0, "", false},
      {"https://[2001:db8::1/dir", false, "", 0, "", false},
      {"https://2001:db8::1/dir", false, "", 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = ParseHttpsUrl(c.url);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!parsed) continue;
    EXPECT_EQ(parsed->Host, c.host);
    EXPECT_EQ(parsed->Port, c.port);
    EXPECT_EQ(parsed->Target, c.target);
    EXPECT_EQ(parsed->HostIsAddress, c.address);
  }
}

TEST(HttpsRequest, NamesTheHostAndCountsTheBody) {
  const auto v6 = ParseHttpsUrl("https://[2001:db8::1]:14000/new-order");
  EXPECT_EQ(FormatRequest("POST", *v6, "application/jose+json", "{}"),
            "POST /new-order HTTP/1.1\r\nHost: [2001:db8::1]:14000\r\nUser-Agent: Nubrik\r\n"
            "Accept: */*\r\nConnection: close\r\nContent-Type: application/jose+json\r\n"
            "Content-Length: 2\r\n\r\n{}");
  const auto name = ParseHttpsUrl("https://ca.test/dir");
  EXPECT_EQ(FormatRequest("GET", *name, "", ""),
            "GET /dir HTTP/1.1\r\nHost: ca.test\r\nUser-Agent: Nubrik\r\nAccept: */*\r\n"
            "Connection: close\r\n\r\n");
}

TEST(HttpsResponse, ParsesEveryWayABodyEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ended;
    bool head;
    ParseState state;
    int status;
    std::string body;
  };
  const std::string head =
      "HTTP/1.1 201 Created\r\nReplay-Nonce: abc\r\nLocation: https://x/o/1\r\n";
  const Case cases[] = {
      {"counted", head + "Content-Length: 5\r\n\r\nhello", false, false, ParseState::kComplete, 201,
       "hello"},
      {"counted, more bytes than counted", head + "Content-Length: 2\r\n\r\nhello", false, false,
       ParseState::kComplete, 201, "he"},
      {"counted, short", head + "Content-Length: 9\r\n\r\nhello", false, false,
       ParseState::kIncomplete, 0, ""},
      {"counted, short and closed", head + "Content-Length: 9\r\n\r\nhello", true, false,
       ParseState::kMalformed, 0, ""},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\n\r\n",
       false, false, ParseState::kComplete, 201, "hello!"},
      {"chunked with a trailer",
       head + "Transfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\nX: y\r\n\r\n", false,
       false, ParseState::kComplete, 201, "0123456789"},
      {"chunked, the last chunk missing", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       false, false, ParseState::kIncomplete, 0, ""},
      {"chunked, cut", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", true, false,
       ParseState::kMalformed, 0, ""},
      {"chunked, bad size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       false, false, ParseState::kMalformed, 0, ""},
      {"chunked, huge size",
       head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nhello\r\n0\r\n\r\n", false,
       false, ParseState::kIncomplete, 0, ""},
      {"until the end", head + "\r\nall of it", false, false, ParseState::kIncomplete, 0, ""},
      {"until the end, ended", head + "\r\nall of it", true, false, ParseState::kComplete, 201,
       "all of it"},
      {"HEAD", head + "Content-Length: 50\r\n\r\n", false, true, ParseState::kComplete, 201, ""},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, false, ParseState::kComplete, 204,
       ""},
      {"head cut", "HTTP/1.1 200 OK\r\nContent-Le", false, false, ParseState::kIncomplete, 0, ""},
      {"head cut and closed", "HTTP/1.1 200 OK\r\nContent-Le", true, false, ParseState::kMalformed,
       0, ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, false, ParseState::kMalformed, 0, ""},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
       false, ParseState::kMalformed, 0, ""},
      {"a bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nab", false, false,
       ParseState::kMalformed, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransportResponse response;
    ASSERT_EQ(ParseResponse(c.bytes, c.ended, c.head, &response), c.state);
    if (c.state != ParseState::kComplete) continue;
    EXPECT_EQ(response.Status, c.status);
    EXPECT_EQ(response.Body, c.body);
    if (c.status == 201) {
      EXPECT_EQ(response.Headers.find("replay-nonce")->second, "abc");
      EXPECT_EQ(response.Headers.find("location")->second, "https://x/o/1");
    }
  }
}

}  // namespace
}  // namespace nubrik::acme
