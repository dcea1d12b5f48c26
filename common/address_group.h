// Which client addresses count as one client, for limits that one client
// must not escape by using many addresses (the server's connections per
// address, the echo service's callers): an IPv4 address on its own; an IPv6
// address together with the rest of its /64, since a single home or host is
// usually given a whole /64 and can pick any address in it.
#pragma once

#include <string>
#include <string_view>

namespace nubrik {

// The group of `peerAddress`, in the server's text form (dotted IPv4, or
// eight upper-case IPv6 groups): the IPv4 address itself; the first four
// IPv6 groups followed by "::/64"; an IPv4 address written as IPv6
// (::FFFF:a.b.c.d, in groups) stays whole, as the IPv4 address it is.
// Texts of another form are their own group.
std::string AddressGroupOf(std::string_view peerAddress);

}  // namespace nubrik
