#include "client/http_client_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/http_client_url.h"

namespace nubrik {
namespace {

struct Outcome {
  int status = 0;
  std::string body;
  bool location = false;
  bool operator==(const Outcome&) const = default;
};

// Feeds `bytes` in pieces of `piece` bytes, then the close when `close`.
// Nothing when the reader throws or is not done.
std::optional<Outcome> Read(const std::string& bytes, std::size_t piece, bool close) {
  ResponseReader reader;
  try {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      reader.Feed(std::string_view(bytes).substr(at, piece));
    }
    if (close) reader.FinishAtClose();
  } catch (const HttpClientError&) {
    return std::nullopt;
  }
  if (!reader.Done()) return std::nullopt;
  return Outcome{reader.Status(), reader.Body(), reader.HasLocation()};
}

TEST(ResponseReader, ReadsEveryFramingInAnyPieces) {
  struct Case {
    const char* note;
    std::string bytes;
    bool close;  // the connection ends after the bytes
    std::optional<Outcome> expected;
  };
  const std::string big(kMaxResponseBody, 'x');
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, Outcome{200, "hello"}},
      {"bytes after the body ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false,
       Outcome{200, "he"}},
      {"length 0 needs no close", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false,
       Outcome{200, ""}},
      {"204 has no body whatever it says", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n",
       false, Outcome{204, ""}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false, Outcome{200, "hello"}},
      {"chunked with extension, upper-case size and trailer",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n"
       "A;name=value\r\n0123456789\r\n1\r\n!\r\n0\r\nX-Trailer: 1\r\n\r\n",
       false, Outcome{200, "0123456789!"}},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false, Outcome{200, "ok"}},
      {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nuntil close", true, Outcome{200, "until close"}},
      {"close-delimited not yet closed", "HTTP/1.1 200 OK\r\n\r\nmore", false, std::nullopt},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n1.2.3.4", true, Outcome{200, "1.2.3.4"}},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, Outcome{200, "ok"}},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", false,
       Outcome{200, "ok"}},
      {"folded header line", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 2\r\n\r\nok", false,
       Outcome{200, "ok"}},
      {"interim 100 passed over",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
       Outcome{200, "ok"}},
      {"interim 103 with headers passed over",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "1\r\n\r\n1",
       false, Outcome{200, "1"}},
      {"101 refused", "HTTP/1.1 101 Switching Protocols\r\n\r\n", true, std::nullopt},
      {"error status read whole", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", false,
       Outcome{404, "no!"}},
      {"Location noticed", "HTTP/1.1 302 Found\r\nlocation: http://x/\r\nContent-Length: 0\r\n\r\n",
       false, Outcome{302, "", true}},
      {"largest body", "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + big, false,
       Outcome{200, big}},
      {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n", false,
       std::nullopt},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false,
       std::nullopt},
      {"chunks over the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + big.substr(0, 0x8000) +
           "\r\n8001\r\n",
       false, std::nullopt},
      {"close-delimited over the limit", "HTTP/1.1 200 OK\r\n\r\n" + big + "y", true, std::nullopt},
      {"endless header", "HTTP/1.1 200 OK\r\nX: " + big, false, std::nullopt},
      {"endless interim answers",
       [] {
         std::string many;
         for (int i = 0; i < 5000; ++i) many += "HTTP/1.1 100 Continue\r\n\r\n";
         return many;
       }(),
       false, std::nullopt},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       false, std::nullopt},
      {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
       false, Outcome{200, "ab"}},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", true, std::nullopt},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       std::nullopt},
      {"chunk without its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX\r\n0\r\n\r\n", false,
       std::nullopt},
      {"truncated length body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true,
       std::nullopt},
      {"truncated chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nab",
       true, std::nullopt},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-", true, std::nullopt},
      {"closed before anything", "", true, std::nullopt},
      {"not HTTP", "SSH-2.0-OpenSSH_9.0\r\n\r\n", true, std::nullopt},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", true, std::nullopt},
      {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", true, std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size() + 1}) {
      SCOPED_TRACE(std::string(c.note) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(Read(c.bytes, piece, c.close), c.expected);
    }
  }
}

TEST(HttpClientUrl, SplitsHttpUrlsAndRefusesTheRest) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    std::uint16_t port;
    const char* target;
  };
  const Case cases[] = {
      {"http://example.com/ip.php", true, "example.com", 80, "/ip.php"},
      {"HTTP://Example.COM/ip.php?a=1&b", true, "Example.COM", 80, "/ip.php?a=1&b"},
      {"http://192.0.2.1:8080/ip.php", true, "192.0.2.1", 8080, "/ip.php"},
      {"http://h", true, "h", 80, "/"},
      {"http://h?q", true, "h", 80, "/?q"},
      {"http://h/p#fragment", true, "h", 80, "/p"},
      {"http://user:pw@h/p", true, "h", 80, "/p"},
      {"http://h/a b\x83\x5c", true, "h", 80, "/a%20b%83\\"},
      {"ftp://h:2121/ip.php", true, "h", 2121, "/ip.php"},  // a port makes any scheme plain HTTP
      {"https://h/ip.php", false, "", 0, ""},
      {"HTTPS://h:443/ip.php", false, "", 0, ""},
      {"h/ip.php", false, "", 0, ""},
      {"h:80/ip.php", false, "", 0, ""},
      {"ftp://h/ip.php", false, "", 0, ""},
      {"http:///ip.php", false, "", 0, ""},
      {"http://:80/ip.php", false, "", 0, ""},
      {"http://h:0/", false, "", 0, ""},
      {"http://h:65536/", false, "", 0, ""},
      {"http://h:8o/", false, "", 0, ""},
      {"http://[::1]:80/", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (!c.ok) {
      EXPECT_THROW(ParseHttpUrl(c.url), HttpClientError);
      continue;
    }
    HttpUrl url = ParseHttpUrl(c.url);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
  }
}

TEST(HttpClientUrl, OverIPv6AnAddressInBracketsIsTheHost) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    std::uint16_t port;
    const char* hostHeader;
  };
  const Case cases[] = {
      {"http://[::1]:8081/ip.php", true, "::1", 8081, "Host: [::1]:8081\r\n"},
      {"http://[2001:db8::7]/ip.php", true, "2001:db8::7", 80, "Host: [2001:db8::7]\r\n"},
      {"http://user@[2001:db8::7]:81/", true, "2001:db8::7", 81, "Host: [2001:db8::7]:81\r\n"},
      // A name is resolved to its IPv6 addresses.
      {"http://echo.example.org:8081/ip.php", true, "echo.example.org", 8081,
       "Host: echo.example.org:8081\r\n"},
      {"http://[::1/ip.php", false, "", 0, ""},
      {"http://[::1]8081/ip.php", false, "", 0, ""},
      {"http://[::1]:/ip.php", false, "", 0, ""},
      {"http://[]:80/", false, "", 0, ""},
      {"http://[203.0.113.7]:80/", false, "", 0, ""},
      {"http://[fe80::1%eth0]:80/", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (!c.ok) {
      EXPECT_THROW(ParseHttpUrl(c.url, platform::IpFamily::kV6), HttpClientError);
      continue;
    }
    const HttpUrl url = ParseHttpUrl(c.url, platform::IpFamily::kV6);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_NE(BuildGetRequest(url).find(std::string("\r\n") + c.hostHeader), std::string::npos)
        << BuildGetRequest(url);
  }
}

TEST(HttpClientUrl, RequestNamesThePortOnlyWhenItIsNot80) {
  const std::string tail =
      "Accept: text/html, */*\r\n"
      "Accept-Encoding: identity\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "\r\n";
  EXPECT_EQ(BuildGetRequest(ParseHttpUrl("http://example.com:80/ip.php")),
            "GET /ip.php HTTP/1.1\r\nHost: example.com\r\n" + tail);
  EXPECT_EQ(BuildGetRequest(ParseHttpUrl("http://example.com:8080/ip.php?x")),
            "GET /ip.php?x HTTP/1.1\r\nHost: example.com:8080\r\n" + tail);
}

}  // namespace
}  // namespace nubrik
