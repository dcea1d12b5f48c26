#include "platform/global_ipv6_address.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace nubrik::platform {
namespace {

// The flags of /proc/net/if_inet6 (IFA_F_*) that make an address unfit.
constexpr unsigned long kTemporary = 0x01;
constexpr unsigned long kDadFailed = 0x08;
constexpr unsigned long kDeprecated = 0x20;
constexpr unsigned long kTentative = 0x40;
constexpr unsigned long kNotPreferred = kDadFailed | kDeprecated | kTentative;
// The flags of /proc/net/ipv6_route (RTF_*).
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

std::vector<std::vector<std::string>> Rows(std::string_view table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines{std::string(table)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    std::string word;
    while (words >> word) row.push_back(word);
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<unsigned long> Hex(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 16>> AddressBytes(const std::string& hex) {
  if (hex.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = Hex(hex.substr(2 * i, 2));
    if (!byte) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(*byte);
  }
  return bytes;
}

// The interface of the default route that is up, with the lowest metric.
std::string DefaultRouteInterface(std::string_view ipv6Route) {
  std::string best;
  unsigned long bestMetric = 0;
  for (const auto& row : Rows(ipv6Route)) {
    // destination, its prefix length, source, its prefix length, next hop,
    // metric, reference count, use, flags, interface
    if (row.size() < 10) continue;
    const auto length = Hex(row[1]);
    const auto metric = Hex(row[5]);
    const auto flags = Hex(row[8]);
    if (row[0] != std::string(32, '0') || !length || *length != 0 || !metric || !flags) continue;
    // The kernel keeps an unreachable default route on lo in every table.
    if ((*flags & kRouteUp) == 0 || (*flags & kRouteReject) != 0 || row[9] == "lo") continue;
    if (best.empty() || *metric < bestMetric) {
      best = row[9];
      bestMetric = *metric;
    }
  }
  return best;
}

}  // namespace

bool IsGlobalUnicastIPv6(const std::array<std::uint8_t, 16>& address) {
  // 2000::/3 holds every address the internet routes; the rest (loopback,
  // link-local fe80::/10, unique-local fc00::/7, multicast ff00::/8,
  // IPv4-mapped ::ffff:0:0/96) never leave the home.
  return (address[0] & 0xE0) == 0x20;
}

std::string FormatIPv6(const std::array<std::uint8_t, 16>& address) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{address[2 * i]} << 8) | address[2 * i + 1];
  // The first of the longest runs of zero groups, when it is two or more.
  int runStart = -1, runLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > runLength) {
      runStart = i;
      runLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string text;
  char group[8];
  for (int i = 0; i < 8; ++i) {
    if (i == runStart) {
      text += "::";
      i += runLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

std::string StableGlobalIPv6AmongAddresses(
    const std::vector<IPv6AddressEntry>& addresses,
    const std::optional<std::string>& defaultRouteInterface) {
  for (const IPv6AddressEntry& entry : addresses) {
    if (defaultRouteInterface && entry.interfaceName != *defaultRouteInterface) continue;
    if (entry.temporary || !entry.preferred || !IsGlobalUnicastIPv6(entry.address)) continue;
    return FormatIPv6(entry.address);
  }
  return std::string();
}

std::string StableGlobalIPv6InTables(std::string_view ifInet6, std::string_view ipv6Route) {
  // Linux always lists its routes: no default route is no way out.
  const std::string interface = DefaultRouteInterface(ipv6Route);
  if (interface.empty()) return std::string();
  std::vector<IPv6AddressEntry> addresses;
  for (const auto& row : Rows(ifInet6)) {
    // address, interface index, prefix length, scope, flags, interface
    if (row.size() < 6) continue;
    const auto bytes = AddressBytes(row[0]);
    const auto flags = Hex(row[4]);
    if (!bytes || !flags) continue;
    addresses.push_back(
        {*bytes, row[5], (*flags & kTemporary) != 0, (*flags & kNotPreferred) == 0});
  }
  return StableGlobalIPv6AmongAddresses(addresses, interface);
}

}  // namespace nubrik::platform
