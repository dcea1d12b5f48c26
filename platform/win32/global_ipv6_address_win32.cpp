#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/global_ipv6_address.h"

namespace nubrik::platform {
namespace {

// A documentation address (never a real host), which only the default
// route leads to: its interface is the default route's.
constexpr char kRouteProbeIPv6[] = "2001:db8::1";

}  // namespace

std::string StableGlobalIPv6Address() {
  sockaddr_in6 probe{};
  probe.sin6_family = AF_INET6;
  if (::inet_pton(AF_INET6, kRouteProbeIPv6, &probe.sin6_addr) != 1) return std::string();
  DWORD interfaceIndex = 0;
  if (::GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&probe), &interfaceIndex) != NO_ERROR) {
    return std::string();
  }
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_INET6, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return std::string();
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->Ipv6IfIndex != interfaceIndex) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      // A privacy address (random suffix) changes within the day; one that
      // is not preferred is tentative, deprecated or a duplicate.
      if (unicast->SuffixOrigin == IpSuffixOriginRandom) continue;
      if (unicast->DadState != IpDadStatePreferred) continue;
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET6) continue;
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr,
                  bytes.size());
      if (IsGlobalUnicastIPv6(bytes)) return FormatIPv6(bytes);
    }
  }
  return std::string();
}

}  // namespace nubrik::platform
