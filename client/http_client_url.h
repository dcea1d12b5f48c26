// The parts of an address-echo URL that the lookup's HTTP client needs.
#pragma once

#include <cstdint>
#include <string>

namespace nubrik {

struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string target;  // path and query, as sent in the request line
};

// Splits an "http://" URL. Throws HttpClientError for "https" (no encrypted
// transport), for a missing scheme, for another scheme without a port, for
// a missing host, an IPv6 literal (the lookup is IPv4 only) or a bad port.
HttpUrl ParseHttpUrl(const std::string& url);

// The GET request for `url`, every line ended with CR LF.
std::string BuildGetRequest(const HttpUrl& url);

}  // namespace nubrik
