// While HTTPS is on, which plain requests go to the https:// link, and the
// exact redirect that the handler gives a peer from the internet (tests
// reach the server over loopback only, which is never redirected: the
// handler is called here with the peer address the server would pass).
#include "http/https_redirect.h"

#include <gtest/gtest.h>

#include "http/connection.h"
#include "http/request_handler.h"
#include "http/response_writer.h"
#include "support/temp_folder.h"

namespace nubrik::http {
namespace {

TEST(HttpsRedirectTest, OnlyPeersOfTheInternetArePublic) {
  struct Case {
    const char* peer;
    bool isPublic;
  };
  const Case cases[] = {
      {"203.0.113.7", true},
      {"8.8.8.8", true},
      {"100.63.255.255", true},
      {"172.32.0.1", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.20", false},
      {"100.64.0.1", false},  // the carrier's NAT
      {"169.254.10.1", false},
      {"0.0.0.0", false},
      {"2001:DB8:0:0:0:0:0:1", true},
      {"2A00:1450:4001:82B:0:0:0:200E", true},
      {"0:0:0:0:0:0:0:1", false},
      {"0:0:0:0:0:0:0:0", false},
      {"FD12:3456:789A:1:0:0:0:1", false},
      {"FC00:0:0:0:0:0:0:1", false},
      {"FE80:0:0:0:1234:0:0:1", false},
      {"FEBF:0:0:0:0:0:0:1", false},
      {"0:0:0:0:0:FFFF:C0A8:114", false},  // ::ffff:192.168.1.20
      {"0:0:0:0:0:FFFF:CB00:7107", true},  // ::ffff:203.0.113.7
      {"", false},
      {"not an address", false},
      {"1:2:3:4:5:6:7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(IsPublicPeer(c.peer), c.isPublic);
  }
}

TEST(HttpsRedirectTest, PlainRequestsFromTheInternetAreRedirectedButTheAcmeChallenge) {
  struct Case {
    const char* peer;
    bool secure;
    const char* path;
    bool redirected;
  };
  const Case cases[] = {
      {"203.0.113.7", false, "/a.txt", true},
      {"203.0.113.7", false, "/", true},
      {"203.0.113.7", true, "/a.txt", false},
      {"192.168.1.20", false, "/a.txt", false},
      {"127.0.0.1", false, "/a.txt", false},
      {"203.0.113.7", false, "/.well-known/acme-challenge/token-1", false},
      {"203.0.113.7", false, "/.well-known/acme-challenge/", false},
      {"203.0.113.7", false, "/.well-known/acme-challenge", true},
      {"203.0.113.7", false, "/.well-known/other", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + c.path + (c.secure ? " over TLS" : ""));
    RequestInfo request{c.peer, "GET", c.path, std::nullopt, std::nullopt, c.secure, c.path};
    EXPECT_EQ(RedirectsToHttps(request), c.redirected);
  }
}

TEST(HttpsRedirectTest, TheLocationKeepsPathAndQueryAsSent) {
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"/a.txt", "https://h:8443/a.txt"},
      {"/sub/a%20b.txt?x=1&y=2", "https://h:8443/sub/a%20b.txt?x=1&y=2"},
      {"/TOKEN/a.txt", "https://h:8443/TOKEN/a.txt"},
      {"http://other.example:8080/x/y?z", "https://h:8443/x/y?z"},
      {"http://other.example", "https://h:8443/"},
      {"*", "https://h:8443/"},
      {"", "https://h:8443/"},
      // Bytes that could end the header line or break the URL.
      {"/a\rb c\x7F", "https://h:8443/a%0Db%20c%7F"},
      {"/\xE5\x86\x99.jpg", "https://h:8443/%E5%86%99.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(HttpsLocation("https://h:8443", c.target), c.location);
  }
}

TEST(HttpsRedirectTest, TheHandlerAnswersAPublicPeer308AndLogsTheRequest) {
  nubrik::testing::TempFolder folder;
  Publication publication;
  publication.AddPath(folder.WriteFile("a.txt", "a"));
  AccessLog log;
  RequestHandler handler(publication, log);
  int asked = 0;
  handler.SetHttpsOrigin([&asked] {
    ++asked;
    return std::string("https://203.0.113.7:8080");
  });
  const ServerLimits limits;
  // The handler leaves the sending to the server: no socket is needed.
  Connection connection(platform::kNoSocket, "198.51.100.4", "198.51.100.4", limits);
  RequestInfo request{"198.51.100.4", "GET", "/a.txt",    std::nullopt,
                      std::nullopt,   false, "/a.txt?v=2"};
  ResponseInfo response(connection, false);
  handler.IdHTTPServer1CommandGet(request, response);
  EXPECT_EQ(FormatHeader(response),
            "HTTP/1.1 308 Permanent Redirect\r\nConnection: close\r\n"
            "Location: https://203.0.113.7:8080/a.txt?v=2\r\nServer: Indy/10.0.52\r\n\r\n");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(log.Drain(), std::vector<std::string>{"IP: 198.51.100.4 Method: GET Request: /a.txt"});

  // From the local network, or over TLS, a request is routed as ever (a
  // name that is not published: its answer is left to the server).
  RequestInfo fromTheLan = request;
  fromTheLan.PeerAddress = "192.168.1.20";
  RequestInfo overTls = request;
  overTls.Secure = true;
  for (RequestInfo routed : {fromTheLan, overTls}) {
    SCOPED_TRACE(routed.PeerAddress + (routed.Secure ? " over TLS" : ""));
    routed.DocumentPath = routed.Target = "/missing";
    ResponseInfo routedResponse(connection, false);
    handler.IdHTTPServer1CommandGet(routed, routedResponse);
    EXPECT_EQ(routedResponse.StatusCode(), 404);
    EXPECT_EQ(routedResponse.Location, "");
  }
}

// While a certificate is being obtained: the CA's plain-HTTP check gets the
// key authorization from a public peer, behind a secret too, and is not
// redirected; a token not on the board is a missing file; and until a
// certificate serves (an empty origin) nothing is redirected.
TEST(HttpsRedirectTest, TheCasCheckIsAnsweredFromTheBoardAndNothingRedirectsBeforeACertificate) {
  nubrik::testing::TempFolder folder;
  Publication publication;
  publication.AddPath(folder.WriteFile("a.txt", "a"));
  AccessLog log;
  RequestHandler handler(publication, log);
  handler.SetSecret("s3cr3t-token-of-twenty-two");
  std::string origin = "https://203.0.113.7:8080";
  handler.SetHttpsOrigin([&origin] { return origin; });
  ChallengeBoard board;
  board.PostToken("tok_1", "tok_1.thumbprint");
  handler.SetChallengeBoard(&board);
  const ServerLimits limits;
  Connection connection(platform::kNoSocket, "198.51.100.4", "198.51.100.4", limits);
  struct Case {
    const char* name;
    const char* origin;
    const char* path;
    int status;
    const char* body;
    const char* location;
  };
  const Case cases[] = {
      {"posted token", "https://203.0.113.7:8080", "/.well-known/acme-challenge/tok_1", 200,
       "tok_1.thumbprint", ""},
      {"unknown token", "https://203.0.113.7:8080", "/.well-known/acme-challenge/tok_2", 404, "",
       ""},
      {"another path", "https://203.0.113.7:8080", "/a.txt", 308, "",
       "https://203.0.113.7:8080/a.txt"},
      {"no certificate yet", "", "/a.txt", 404, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    origin = c.origin;
    RequestInfo request{"198.51.100.4", "GET", c.path, std::nullopt, std::nullopt, false, c.path};
    ResponseInfo response(connection, false);
    handler.IdHTTPServer1CommandGet(request, response);
    EXPECT_EQ(response.StatusCode(), c.status);
    EXPECT_EQ(response.Location, c.location);
    if (c.status == 200) {
      EXPECT_EQ(response.BodyText.Text(), c.body);
      EXPECT_EQ(response.ContentType, "text/plain");
    }
  }
}

}  // namespace
}  // namespace nubrik::http
