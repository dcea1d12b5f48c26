// A host as it stands in a URL, a Host header or a report: an IPv6 address
// goes in brackets there, since its colons would otherwise read as the
// start of a port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nubrik {

// "[2001:db8::1]" for an IPv6 address (a text with a colon) that has none
// yet; a host name, a dotted quad or a bracketed address as it is.
std::string UrlHost(std::string_view host);

// UrlHost(host) + ":" + port: "203.0.113.7:8080", "[2001:db8::1]:8080".
std::string HostAndPort(std::string_view host, std::uint16_t port);

}  // namespace nubrik
