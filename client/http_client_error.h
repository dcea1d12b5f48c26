// Every way the address lookup's HTTP client can fail; the lookup drops it.
#pragma once

#include <stdexcept>

namespace nubrik {

class HttpClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace nubrik
