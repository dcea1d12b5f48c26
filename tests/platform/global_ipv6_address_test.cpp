// This machine's stable global IPv6 address in Linux's tables
// (/proc/net/if_inet6 and /proc/net/ipv6_route), and the short text form
// that links carry.
#include "platform/global_ipv6_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nubrik::platform {
namespace {

// The default route through the router's link-local address on eth0, the
// kernel's unreachable default route on lo, and the link's own route.
constexpr char kRoutesViaEth0[] =
    "20010db8007700000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

// address, index, prefix length, scope, flags, interface
std::string Address(const char* hex, const char* flags, const char* interface = "eth0") {
  // Index 02, prefix length 40 (hex for 64) and scope 00 (global) stay fixed, so cases differ only
  // in address, flags and interface. The closing newline lets several results be joined into one
  // table.
  return std::string(hex) + " 02 40 00 " + flags + " " + interface + "\n";
}

// The table's spelling of 2001:db8:77::2: all 32 hex digits, without colons or shortening.
constexpr char kStable[] = "20010db8007700000000000000000002";
// Passed through Address() this gets the global scope 00, so the case that uses it shows the
// address refused for its fe80 prefix, not for its scope column.
constexpr char kLinkLocal[] = "fe80000000000000021122fffe334455";

// The answer needs both tables: the routes name the interface, and the addresses are then taken in
// order until one on that interface fits. An empty string means that none does.
TEST(StableGlobalIPv6InTables, TheFirstStableGlobalAddressOnTheDefaultRoutesInterface) {
  struct Case {
    const char* note;
    std::string addresses;
    std::string routes;
    const char* expected;
  };
  // Written out in full because Address() always writes scope 00, while the kernel lists a
  // link-local address with scope 20.
  const std::string linkLocal = "fe80000000000000021122fffe334455 02 40 20 80 eth0\n";
  // The address flags are hex bits that add up: 48 is tentative (40) together with failed
  // detection (08). In the case with two default routes, wlan0 comes first in both tables, so only
  // the comparison of metrics, 00000100 against 00000600, leads to eth0 and keeps 2001:db8:1::5
  // from being the answer. The route that is down has flags 00000002, without the up bit 1.
  const Case cases[] = {
      {"a SLAAC address beside the link-local one", linkLocal + Address(kStable, "00"),
       kRoutesViaEth0, "2001:db8:77::2"},
      {"a permanent (manual) address", Address(kStable, "80"), kRoutesViaEth0, "2001:db8:77::2"},
      {"a privacy address first is passed over",
       Address("20010db80077000011223344aabbccdd", "01") + Address(kStable, "00"), kRoutesViaEth0,
       "2001:db8:77::2"},
      {"a deprecated address is passed over",
       Address("20010db8007700000000000000000009", "20") + Address(kStable, "00"), kRoutesViaEth0,
       "2001:db8:77::2"},
      {"a tentative address (duplicate detection under way) is passed over", Address(kStable, "40"),
       kRoutesViaEth0, ""},
      {"an address that failed duplicate detection is passed over", Address(kStable, "48"),
       kRoutesViaEth0, ""},
      {"only a privacy address", Address("20010db80077000011223344aabbccdd", "01"), kRoutesViaEth0,
       ""},
      {"a unique-local address does not reach the internet",
       Address("fd000000000000770000000000000002", "00"), kRoutesViaEth0, ""},
      {"only the link-local address", Address(kLinkLocal, "80"), kRoutesViaEth0, ""},
      {"the address is on another interface than the default route's",
       Address(kStable, "00", "wlan0"), kRoutesViaEth0, ""},
      {"no default route but the kernel's unreachable one", Address(kStable, "00"),
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
       "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n",
       ""},
      {"two default routes: the lower metric's interface",
       Address("20010db8000100000000000000000005", "00", "wlan0") + Address(kStable, "00"),
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
       "fe800000000000000000000000000001 00000600 00000001 00000000 00000003    wlan0\n"
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
       "fe800000000000000000000000000001 00000100 00000001 00000000 00000003     eth0\n",
       "2001:db8:77::2"},
      {"a default route that is down", Address(kStable, "00"),
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
       "fe800000000000000000000000000001 00000400 00000001 00000000 00000002     eth0\n",
       ""},
      {"empty tables", "", "", ""},
      {"a garbled address line", "20010db8 02 40 00 00 eth0\n", kRoutesViaEth0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(StableGlobalIPv6InTables(c.addresses, c.routes), c.expected);
  }
}

// Builds an address from its 16-bit groups as they are written in text, in network byte order.
// Eight groups fill the sixteen bytes exactly, and every caller passes eight.
std::array<std::uint8_t, 16> Bytes(std::initializer_list<unsigned> groups) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t i = 0;
  for (unsigned group : groups) {
    // High byte first: 0xdb8 becomes 0d, then b8.
    bytes[i++] = static_cast<std::uint8_t>(group >> 8);
    bytes[i++] = static_cast<std::uint8_t>(group & 0xFF);
  }
  return bytes;
}

// The longest run of zero groups shrinks to "::", wherever it stands: 2001:db8:0:0:1:0:0:0 has
// runs of two and three, so the last three go and the first two stay as 0:0. A single zero group
// is written as 0. Leading zeros are dropped and hex letters are lower case.
TEST(FormatIPv6, TheShortFormThatLinksCarry) {
  struct Case {
    std::array<std::uint8_t, 16> address;
    const char* expected;
  };
  const Case cases[] = {
      {Bytes({0x2001, 0xdb8, 0x77, 0, 0, 0, 0, 2}), "2001:db8:77::2"},
      {Bytes({0x2001, 0xdb8, 0, 0, 1, 0, 0, 0}), "2001:db8:0:0:1::"},
      {Bytes({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      {Bytes({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {Bytes({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {Bytes({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {Bytes({0x2400, 0xABCD, 0xEF01, 0x2345, 0x6789, 0xABCD, 0xEF01, 0x2345}),
       "2400:abcd:ef01:2345:6789:abcd:ef01:2345"},
  };
  for (const Case& c : cases) {
    // The expected texts are all different, so each can name its own case in a failure.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatIPv6(c.address), c.expected);
  }
}

// The choice over the addresses a system lists (Windows' GetAdaptersAddresses),
// with the default route's interface known or not (wine lists no IPv6 routes).
TEST(StableGlobalIPv6AmongAddresses, TheDefaultRoutesInterfaceWhenKnownElseTheFirstFit) {
  const auto stable = Bytes({0x2001, 0xdb8, 0x77, 0, 0, 0, 0, 2});
  // Fit in itself, so where a case passes it over, the reason lies in its interface, its last flag
  // or its place in the list.
  const auto other = Bytes({0x2001, 0xdb8, 0x1, 0, 0, 0, 0, 5});
  // Shares its first four groups with the stable address, so only the entry's first flag tells the
  // two apart.
  const auto privacy = Bytes({0x2001, 0xdb8, 0x77, 0, 0x1122, 0x3344, 0xaabb, 0xccdd});
  const auto linkLocal = Bytes({0xfe80, 0, 0, 0, 0x211, 0x22ff, 0xfe33, 0x4455});
  const auto uniqueLocal = Bytes({0xfd00, 0, 0, 0x77, 0, 0, 0, 2});
  const auto loopback = Bytes({0, 0, 0, 0, 0, 0, 0, 1});
  struct Case {
    const char* note;
    std::vector<IPv6AddressEntry> addresses;
    // nullopt means that the route is not known and lifts the interface condition. A known
    // interface without a fit address gives an empty answer instead, with no fallback to another
    // interface.
    std::optional<std::string> defaultRouteInterface;
    const char* expected;
  };
  // In each entry the first flag is true for a privacy address, and the second is false for one
  // that is not preferred, such as a deprecated or tentative one. With no route known, list order
  // decides among the fit: four entries are passed over before the stable address, which wins over
  // the equally fit one on wlan after it.
  const Case cases[] = {
      {"the stable address beside the link-local one on the default route's interface",
       {{loopback, "lo", false, true},
        {linkLocal, "eth", false, true},
        {stable, "eth", false, true}},
       "eth",
       "2001:db8:77::2"},
      {"a privacy address first is passed over",
       {{privacy, "eth", true, true}, {stable, "eth", false, true}},
       "eth",
       "2001:db8:77::2"},
      {"a deprecated or tentative address first is passed over",
       {{other, "eth", false, false}, {stable, "eth", false, true}},
       "eth",
       "2001:db8:77::2"},
      {"only a privacy address", {{privacy, "eth", true, true}}, "eth", ""},
      {"only an address that is not preferred", {{stable, "eth", false, false}}, "eth", ""},
      {"a unique-local address does not reach the internet",
       {{uniqueLocal, "eth", false, true}},
       "eth",
       ""},
      {"an address on another interface than the default route's",
       {{other, "wlan", false, true}, {stable, "eth", false, true}},
       "eth",
       "2001:db8:77::2"},
      {"the only global address is on another interface",
       {{other, "wlan", false, true}},
       "eth",
       ""},
      {"no route known: the first fit address on any interface",
       {{loopback, "lo", false, true},
        {linkLocal, "eth", false, true},
        {privacy, "eth", true, true},
        {uniqueLocal, "eth", false, true},
        {stable, "eth", false, true},
        {other, "wlan", false, true}},
       std::nullopt,
       "2001:db8:77::2"},
      {"no route known: the rules still hold",
       {{privacy, "eth", true, true},
        {stable, "eth", false, false},
        {linkLocal, "eth", false, true}},
       std::nullopt,
       ""},
      {"no addresses", {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(StableGlobalIPv6AmongAddresses(c.addresses, c.defaultRouteInterface), c.expected);
  }
}

// The true cases both lie in 2000::/3, whose first group runs from 2000 to 3fff.
TEST(IsGlobalUnicastIPv6, OnlyWhatTheInternetRoutes) {
  // The prefix 2001:db8::/32 is reserved for documentation but must count as global here: the
  // addresses expected by the tests above all come from it.
  EXPECT_TRUE(IsGlobalUnicastIPv6(Bytes({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2})));
  EXPECT_TRUE(IsGlobalUnicastIPv6(Bytes({0x3fff, 0, 0, 0, 0, 0, 0, 1})));
  EXPECT_FALSE(IsGlobalUnicastIPv6(Bytes({0xfd00, 0, 0, 0, 0, 0, 0, 1})));
  EXPECT_FALSE(IsGlobalUnicastIPv6(Bytes({0xfe80, 0, 0, 0, 0, 0, 0, 1})));
  // Multicast, which names a group of receivers and not one machine.
  EXPECT_FALSE(IsGlobalUnicastIPv6(Bytes({0xff02, 0, 0, 0, 0, 0, 0, 0xc})));
  EXPECT_FALSE(IsGlobalUnicastIPv6(Bytes({0, 0, 0, 0, 0, 0, 0, 1})));
  EXPECT_FALSE(IsGlobalUnicastIPv6(Bytes({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201})));
}

}  // namespace
}  // namespace nubrik::platform
