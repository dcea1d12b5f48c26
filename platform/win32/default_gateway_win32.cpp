#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include "platform/default_gateway.h"
#include "platform/socket.h"

namespace nubrik::platform {

std::string DefaultGatewayIPv4() {
  // The route to a documentation address, which only the default route
  // leads to; its next hop is the gateway when it goes through one.
  in_addr probe{};
  if (::inet_pton(AF_INET, kRouteProbeAddress, &probe) != 1) return std::string();
  MIB_IPFORWARDROW route{};
  if (::GetBestRoute(probe.s_addr, 0, &route) != NO_ERROR ||
      route.dwForwardType != MIB_IPROUTE_TYPE_INDIRECT || route.dwForwardNextHop == 0) {
    return std::string();
  }
  const DWORD nextHop = route.dwForwardNextHop;  // in network byte order
  return FormatPeerAddress(reinterpret_cast<const unsigned char*>(&nextHop), 4);
}

}  // namespace nubrik::platform
