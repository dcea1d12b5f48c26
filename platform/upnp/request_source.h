// The address that this thread's IPv6 requests to the router leave from.
// A router in secure mode opens a pinhole only to the address that asks, and
// the system would pick a privacy address (or a link-local one, towards a
// router that calls itself by its link-local address) as the source.
#pragma once

#include <string>

namespace nubrik::platform::upnp {

// Empty: the system chooses, as for every other connection.
void SetRequestSource(const std::string& address);

}  // namespace nubrik::platform::upnp
