// Every way the address lookup's HTTP client can fail; the lookup drops it.
#pragma once

#include <stdexcept>

namespace nubrik {

class HttpClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host has no address of the family that the client uses (or its name
// lookup failed): a service known by an IPv4 address alone cannot be asked
// over IPv6.
class HttpClientNoAddress : public HttpClientError {
 public:
  using HttpClientError::HttpClientError;
};

}  // namespace nubrik
