/*
 * Checks when links carry the IPv6 address instead of the IPv4 one. ChooseLinkHost makes the
 * decision from the two reachability verdicts and from whether the host came from the lookup.
 * ChooseLinkAddress turns such a decision into the address to use, which the second test passes
 * through MakeFileURL to compare finished links.
 */
#include "reach/link_family.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reach/file_url.h"

namespace nubrik {
namespace {

constexpr ReachVerdict kOK = ReachVerdict::kReachable;
constexpr ReachVerdict kNG = ReachVerdict::kUnreachable;
constexpr ReachVerdict kNone = ReachVerdict::kNotChecked;  // "--"

TEST(ChooseLinkHost, IPv6OnlyWhenIPv4SaysNGAndIPv6SaysOK) {
  struct Case {
    const char* what;
    // False means the user chose the address, which then stays whatever the checks say.
    bool hostFromEcho;
    ReachVerdict ipv4;
    std::optional<ReachVerdict> ipv6;  // nothing: no IPv6 address with a pinhole
    LinkHostChoice expected;
  };
  // The first twelve rows are every pairing of the three IPv4 verdicts with the four IPv6 states.
  // Just one of them switches to IPv6; an unchecked IPv4 is not taken for a failed one.
  const Case cases[] = {
      {"IPv4 OK, no IPv6", true, kOK, std::nullopt, LinkHostChoice::kFound},
      {"IPv4 OK, IPv6 OK", true, kOK, kOK, LinkHostChoice::kFound},
      {"IPv4 OK, IPv6 NG", true, kOK, kNG, LinkHostChoice::kFound},
      {"IPv4 OK, IPv6 --", true, kOK, kNone, LinkHostChoice::kFound},
      {"IPv4 --, no IPv6", true, kNone, std::nullopt, LinkHostChoice::kFound},
      {"IPv4 --, IPv6 OK", true, kNone, kOK, LinkHostChoice::kFound},
      {"IPv4 --, IPv6 NG", true, kNone, kNG, LinkHostChoice::kFound},
      {"IPv4 --, IPv6 --", true, kNone, kNone, LinkHostChoice::kFound},
      {"IPv4 NG, no IPv6", true, kNG, std::nullopt, LinkHostChoice::kFound},
      {"IPv4 NG, IPv6 OK", true, kNG, kOK, LinkHostChoice::kIPv6},
      {"IPv4 NG, IPv6 NG", true, kNG, kNG, LinkHostChoice::kFound},
      {"IPv4 NG, IPv6 --", true, kNG, kNone, LinkHostChoice::kFound},
      // A chosen address (Address, --address, --lan) wins over the checks.
      {"chosen, IPv4 NG, IPv6 OK", false, kNG, kOK, LinkHostChoice::kFound},
      {"chosen, IPv4 OK, IPv6 OK", false, kOK, kOK, LinkHostChoice::kFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseLinkHost(c.hostFromEcho, c.ipv4, c.ipv6), c.expected);
  }
}

TEST(ChooseLinkAddress, TheIPv6AddressGoesIntoTheLinksInBracketsWithItsPortAndTheSecret) {
  const std::string token = "AAECAwQFBgcICQoLDA0ODw";
  // The secret is given here only, as IPv6Link has no place for it in these rows. The IPv6 links
  // below show it only if it is carried over from this address.
  const LinkAddress found{"203.0.113.7", 8080, token};
  struct Case {
    const char* what;
    bool hostFromEcho;
    ReachVerdict ipv4;
    std::optional<IPv6Link> ipv6;
    std::string url;  // of a.txt
  };
  // The IPv6 host comes both bare and in brackets, and must end up with exactly one pair. The row
  // with port 80 expects no port in the link, so keeping the 8080 of the IPv4 address would show.
  const Case cases[] = {
      {"IPv4 reachable", true, kOK, IPv6Link{"2001:db8::7", 8080, kOK},
       "http://203.0.113.7:8080/" + token + "/a.txt"},
      {"only IPv6 reachable", true, kNG, IPv6Link{"2001:db8::7", 8080, kOK},
       "http://[2001:db8::7]:8080/" + token + "/a.txt"},
      {"only IPv6 reachable, at another port", true, kNG, IPv6Link{"[2001:db8::7]", 80, kOK},
       "http://[2001:db8::7]/" + token + "/a.txt"},
      {"neither reachable", true, kNG, IPv6Link{"2001:db8::7", 8080, kNG},
       "http://203.0.113.7:8080/" + token + "/a.txt"},
      {"no IPv6 address", true, kNG, std::nullopt, "http://203.0.113.7:8080/" + token + "/a.txt"},
      {"a chosen address", false, kNG, IPv6Link{"2001:db8::7", 8080, kOK},
       "http://203.0.113.7:8080/" + token + "/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MakeFileURL(ChooseLinkAddress(found, c.hostFromEcho, c.ipv4, c.ipv6), "a.txt"),
              c.url);
  }
}

}  // namespace
}  // namespace nubrik
