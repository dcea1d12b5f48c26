#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>
#include <netioapi.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_ipv6_address.h"

namespace nubrik::platform {
namespace {

// A documentation address (never a real host), which only the default
// route leads to: its interface is the default route's.
constexpr char kRouteProbeIPv6[] = "2001:db8::1";

std::string InterfaceName(const NET_LUID& luid) { return std::to_string(luid.Value); }

// The interface of the default IPv6 route that has the lowest metric, from
// the route table; nullopt when the table lists no IPv6 route at all (wine
// lists none, though its machine has them), so that nothing can be told.
std::optional<std::string> DefaultRouteInterfaceInTable() {
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (::GetIpForwardTable2(AF_INET6, &table) != NO_ERROR) return std::nullopt;
  std::optional<std::string> found;
  if (table->NumEntries > 0) {
    found = std::string();
    ULONG bestMetric = 0;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& row = table->Table[i];
      if (row.DestinationPrefix.PrefixLength != 0) continue;
      if (found->empty() || row.Metric < bestMetric) {
        found = InterfaceName(row.InterfaceLuid);
        bestMetric = row.Metric;
      }
    }
  }
  ::FreeMibTable(table);
  return found;
}

// The interface of the default IPv6 route: the system's own choice for a
// destination that only it leads to; where the system cannot make that
// choice (wine answers ERROR_NOT_SUPPORTED), the route table's. Empty when
// there is no default route; nullopt when nothing tells.
std::optional<std::string> DefaultRouteInterface() {
  sockaddr_in6 probe{};
  probe.sin6_family = AF_INET6;
  if (::inet_pton(AF_INET6, kRouteProbeIPv6, &probe.sin6_addr) != 1) return std::string();
  DWORD interfaceIndex = 0;
  const DWORD result = ::GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&probe), &interfaceIndex);
  if (result == ERROR_NOT_SUPPORTED) return DefaultRouteInterfaceInTable();
  NET_LUID luid{};
  if (result != NO_ERROR || ::ConvertInterfaceIndexToLuid(interfaceIndex, &luid) != NO_ERROR) {
    return std::string();
  }
  return InterfaceName(luid);
}

std::vector<IPv6AddressEntry> UnicastAddresses() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_INET6, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  std::vector<IPv6AddressEntry> addresses;
  if (result != NO_ERROR) return addresses;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    // The LUID, not Ipv6IfIndex, which wine leaves 0.
    const std::string adapterName = InterfaceName(adapter->Luid);
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET6) continue;
      IPv6AddressEntry entry;
      std::memcpy(entry.address.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr,
                  entry.address.size());
      entry.interfaceName = adapterName;
      entry.temporary = unicast->SuffixOrigin == IpSuffixOriginRandom;
      entry.preferred = unicast->DadState == IpDadStatePreferred;
      addresses.push_back(std::move(entry));
    }
  }
  return addresses;
}

}  // namespace

std::string StableGlobalIPv6Address() {
  const std::optional<std::string> routeInterface = DefaultRouteInterface();
  if (routeInterface && routeInterface->empty()) return std::string();
  return StableGlobalIPv6AmongAddresses(UnicastAddresses(), routeInterface);
}

}  // namespace nubrik::platform
