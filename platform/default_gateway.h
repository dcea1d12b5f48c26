// The router of the default route: the host that NAT-PMP requests go to.
#pragma once

#include <string>
#include <string_view>

namespace nubrik::platform {

// The gateway of the IPv4 default route, dotted decimal; empty when there
// is no default route through a gateway. Supplied by each back end: Linux
// reads /proc/net/route, Windows asks GetBestRoute.
std::string DefaultGatewayIPv4();

// Linux's routing table as /proc/net/route writes it: the gateway of the
// default route that is up (the lowest metric among several), or empty.
std::string DefaultGatewayInRouteTable(std::string_view routeTable);

}  // namespace nubrik::platform
