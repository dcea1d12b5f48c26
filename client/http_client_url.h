// The parts of an address-echo URL that the lookup's HTTP client needs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace nubrik {

struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string target;  // path and query, as sent in the request line
};

// Splits an "http://" URL. Throws HttpClientError for "https" (no encrypted
// transport), for a missing scheme, for another scheme without a port, for
// a missing host or a bad port, and, unless `family` is IPv6, for an IPv6
// address in brackets (the lookup is IPv4 only). Over IPv6 the host of
// "[2001:db8::1]" is 2001:db8::1, without the brackets.
HttpUrl ParseHttpUrl(const std::string& url, platform::IpFamily family = platform::IpFamily::kV4);

// The GET request for `url`, every line ended with CR LF; an IPv6 host is
// named in brackets in the Host header.
std::string BuildGetRequest(const HttpUrl& url);

}  // namespace nubrik
