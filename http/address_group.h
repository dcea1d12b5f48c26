// Which clients count as one for a per-address rule: an IPv4 address, or an
// IPv6 /64. One IPv6 host usually holds a whole /64 and can take a new
// address from it at will, so its addresses one by one would be no limit.
#pragma once

#include <string>
#include <string_view>

namespace nubrik::http {

// `peerAddress` in the server's text form (dotted IPv4, or eight upper-case
// IPv6 groups): the IPv4 address itself, or the first four IPv6 groups
// followed by "::/64".
std::string AddressGroupOf(std::string_view peerAddress);

}  // namespace nubrik::http
