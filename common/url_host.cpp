/*
 * Brackets a host by its colon alone, without checking the address, so that the colon HostAndPort
 * adds can only start the port.
 */
#include "common/url_host.h"

namespace nubrik {

std::string UrlHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos || host.starts_with('[')) return std::string(host);
  return "[" + std::string(host) + "]";
}

std::string HostAndPort(std::string_view host, std::uint16_t port) {
  return UrlHost(host) + ":" + std::to_string(port);
}

}  // namespace nubrik
