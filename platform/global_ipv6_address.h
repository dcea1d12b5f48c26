// This machine's own global IPv6 address: the one that the internet reaches
// it at, where a pinhole in the router's IPv6 firewall leads. Homes without
// an IPv4 way in (DS-Lite, the carrier's NAT) still give every machine one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubrik::platform {

// The stable global address on the interface of the default IPv6 route, in
// its short text form; empty when there is none. Supplied by each back end:
// Linux reads /proc/net/if_inet6 and /proc/net/ipv6_route, Windows asks
// GetAdaptersAddresses and, for the default route, GetBestInterfaceEx or
// else GetIpForwardTable2.
std::string StableGlobalIPv6Address();

// One unicast IPv6 address of this machine, as the system lists it.
struct IPv6AddressEntry {
  std::array<std::uint8_t, 16> address{};
  // Whatever tells the interfaces apart (Linux's name, Windows' LUID).
  std::string interfaceName;
  // A privacy address: its suffix is random, and it is replaced within the day.
  bool temporary = false;
  // Preferred: neither tentative, deprecated nor failed in duplicate
  // address detection.
  bool preferred = false;
};

// The first of `addresses` that is global, not temporary and preferred, on
// `defaultRouteInterface`; when the system cannot tell which interface
// carries the default IPv6 route (nullopt: wine lists no IPv6 routes), the
// first such address on any interface. Empty when there is none.
std::string StableGlobalIPv6AmongAddresses(const std::vector<IPv6AddressEntry>& addresses,
                                           const std::optional<std::string>& defaultRouteInterface);

// Whether `address` can be reached from the internet at all: global unicast
// (2000::/3), so not loopback, link-local, unique-local (fc00::/7), multicast
// or an IPv4-mapped one.
bool IsGlobalUnicastIPv6(const std::array<std::uint8_t, 16>& address);

// `address` in its short text form (RFC 5952: lower case, the longest run
// of two or more zero groups as "::"), as links carry it.
std::string FormatIPv6(const std::array<std::uint8_t, 16>& address);

// Linux's tables as the kernel writes them: the first address of
// `ifInet6` (/proc/net/if_inet6) on the interface of the default route of
// `ipv6Route` (/proc/net/ipv6_route; the lowest metric among several that
// are up) that is global, and neither temporary (a privacy address, which
// changes within the day), deprecated, tentative nor failed in duplicate
// address detection. Empty when there is none.
std::string StableGlobalIPv6InTables(std::string_view ifInet6, std::string_view ipv6Route);

}  // namespace nubrik::platform
