/*
 * Checks how the address put into links is settled: a chosen address is parsed first, and a lookup
 * is made when there is no usable choice. The first test feeds ParseChosenAddress a table of
 * texts. The others call FindLinkAddress with ServerSettings.GetIPURL pointing at a fake service,
 * whose connection count shows whether a lookup took place. Those settings are global, so a
 * fixture restores them after each test.
 */
#include "reach/link_address.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/server_settings.h"
#include "support/fake_service.h"

namespace nubrik {
namespace {

using testing::AfterAnswer;
using testing::FakeService;

TEST(ParseChosenAddress, TakesHostNamesDottedQuadsAndBracketedIPv6WithAPort) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    // Zero can stand for "none" because "host:0" is itself refused, so no parsed port is ever 0.
    int port;  // 0: none given
  };
  const Case cases[] = {
      {"files.example.org", true, "files.example.org", 0},
      {"files.example.org:8123", true, "files.example.org", 8123},
      {"Laptop-7", true, "Laptop-7", 0},
      {"localhost:1", true, "localhost", 1},
      {"203.0.113.9", true, "203.0.113.9", 0},
      {"203.0.113.9:65535", true, "203.0.113.9", 65535},
      {"0.0.0.0", true, "0.0.0.0", 0},
      {"a.b-c.9x", true, "a.b-c.9x", 0},
      // A last label that is no hexadecimal number to a browser.
      {"a.0xg", true, "a.0xg", 0},
      {"0x7f.example", true, "0x7f.example", 0},
      {"a.x1", true, "a.x1", 0},
      {"[2001:db8::1]", true, "[2001:db8::1]", 0},
      {"[::1]:8443", true, "[::1]", 8443},
      {"[::ffff:192.0.2.1]:80", true, "[::ffff:192.0.2.1]", 80},
      {"host:08080", true, "host", 8080},
      // Nothing, or a port that links cannot use.
      {"", false, "", 0},
      {":8080", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:99999999999", false, "", 0},
      {"host:80x", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:+80", false, "", 0},
      {"host:8080:1", false, "", 0},
      // Numbers a browser would read otherwise, or not at all.
      {"256.1.1.1", false, "", 0},
      {"1.2.3", false, "", 0},
      {"1.2.3.4.5", false, "", 0},
      {"010.1.1.1", false, "", 0},
      {"0x7F.0.0.1", false, "", 0},
      {"files.123", false, "", 0},
      {"2130706433", false, "", 0},
      {"0x7f000001", false, "", 0},
      {"0X7F000001:8080", false, "", 0},
      {"a.0x1", false, "", 0},
      {"a.0XaB", false, "", 0},
      {"a.0x", false, "", 0},
      {"1.2.3.0x4", false, "", 0},
      // Not a host name: it would break the link or lead somewhere else.
      {"a b", false, "", 0},
      {"a..b", false, "", 0},
      {".a", false, "", 0},
      {"a.", false, "", 0},
      {"-a.example", false, "", 0},
      {"a-.example", false, "", 0},
      {"under_score", false, "", 0},
      {"evil.example/@x", false, "", 0},
      {"user@host", false, "", 0},
      {"host/path", false, "", 0},
      {"host?x", false, "", 0},
      {"host#x", false, "", 0},
      {"写真.example", false, "", 0},
      {"host\r\n", false, "", 0},
      {"::1", false, "", 0},
      {"[::1", false, "", 0},
      {"[]", false, "", 0},
      {"[zz::1]", false, "", 0},
      {"[fe80::1%eth0]", false, "", 0},
      {"[192.0.2.1]", false, "", 0},
      {"[::1]8080", false, "", 0},
      {"[::1]:", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto chosen = ParseChosenAddress(c.text);
    ASSERT_EQ(chosen.has_value(), c.valid);
    // A refused row has no value to look into; its host and port are only fillers.
    if (!chosen) continue;
    EXPECT_EQ(chosen->Host, c.host);
    EXPECT_EQ(chosen->Port.value_or(0), c.port);
  }
  // The length of 7 keeps the NUL inside the string, which a const char* in the table would cut
  // off. Code that read the text between the brackets as a C string would see a valid "::1" and
  // accept it.
  EXPECT_FALSE(ParseChosenAddress(std::string("[::1\0x]", 7)));
  // The longest label and name a resolver takes, and one beyond each.
  const std::string label63(63, 'a');
  EXPECT_TRUE(ParseChosenAddress(label63 + ".example"));
  EXPECT_FALSE(ParseChosenAddress(label63 + "a.example"));
  // Three labels of 63, three dots and 61 more characters make 189 + 3 + 61 = 253. The last label
  // is short on purpose: with one more "b" it has 62 characters, still a legal label, so the
  // refusal below can only come from the total length.
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(ParseChosenAddress(name253));
  EXPECT_FALSE(ParseChosenAddress(name253 + "b"));
}

class FindLinkAddressTest : public ::testing::Test {
 protected:
  FindLinkAddressTest() : saved_(ServerSettings) {}
  ~FindLinkAddressTest() override { ServerSettings = saved_; }

  ServerSettingsRecord saved_;
};

TEST_F(FindLinkAddressTest, ChosenAddressWinsWithoutALookup) {
  // The answer is a valid address, so a lookup made by mistake would succeed and show up in the
  // host, in FromEchoService and in the connection count.
  FakeService service("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n203.0.113.7",
                      AfterAnswer::kClose);
  ServerSettings.GetIPURL = service.Url();
  struct Case {
    const char* chosen;
    LinkHostSource source;
    const char* host;
    std::uint16_t port;
  };
  // The 8080 passed below is the listening port, used where the choice names none:
  // "files.example.org" gets 8080, while "files.example.org:8123" keeps 8123. The last row shows
  // that a choice also wins when the source is kLan.
  const Case cases[] = {
      {"files.example.org", LinkHostSource::kEchoService, "files.example.org", 8080},
      {"files.example.org:8123", LinkHostSource::kEchoService, "files.example.org", 8123},
      {"[2001:db8::7]:443", LinkHostSource::kEchoService, "[2001:db8::7]", 443},
      {"198.51.100.2", LinkHostSource::kLan, "198.51.100.2", 8080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    const LinkAddressResult result = FindLinkAddress(c.chosen, c.source, 8080);
    EXPECT_EQ(result.Failure, LinkAddressFailure::kNone);
    EXPECT_EQ(result.Address.Host, c.host);
    EXPECT_EQ(result.Address.Port, c.port);
    EXPECT_FALSE(result.FromEchoService);
  }
  // Counted after the loop, so one connection from any of the rows would fail the test.
  EXPECT_EQ(service.Connections(), 0);
}

TEST_F(FindLinkAddressTest, WithoutAUsableChoiceTheLookedUpAddressAndTheListeningPort) {
  for (const char* chosen : {"", "not a host", "host:0"}) {
    SCOPED_TRACE(chosen);
    // The service is made anew for each choice, so the count of 1 below belongs to this lookup
    // alone. The body's 13 bytes are the 11 of the address and a CRLF, which must not end up in
    // the host.
    FakeService service("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.7\r\n",
                        AfterAnswer::kClose);
    ServerSettings.GetIPURL = service.Url();
    const LinkAddressResult result = FindLinkAddress(chosen, LinkHostSource::kEchoService, 8080);
    EXPECT_EQ(result.Failure, LinkAddressFailure::kNone);
    EXPECT_EQ(result.Address.Host, "203.0.113.7");
    EXPECT_EQ(result.Address.Port, 8080);
    EXPECT_TRUE(result.FromEchoService);
    EXPECT_EQ(service.Connections(), 1);
  }
}

TEST_F(FindLinkAddressTest, AnswerThatIsNoDottedQuadIsAFailedLookup) {
  // The HTTP answer itself is well formed and its length is right, so the failure can only come
  // from the body not being an IPv4 address.
  FakeService service("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nexample.org",
                      AfterAnswer::kClose);
  ServerSettings.GetIPURL = service.Url();
  EXPECT_EQ(FindLinkAddress("", LinkHostSource::kEchoService, 80).Failure,
            LinkAddressFailure::kLookupFailed);
  // The other way to fail: no service answers at this port. Callers get the same kLookupFailed for
  // both.
  ServerSettings.GetIPURL =
      "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/ip.php";
  EXPECT_EQ(FindLinkAddress("", LinkHostSource::kEchoService, 80).Failure,
            LinkAddressFailure::kLookupFailed);
}

}  // namespace
}  // namespace nubrik
