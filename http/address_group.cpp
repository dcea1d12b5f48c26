#include "http/address_group.h"

namespace nubrik::http {

std::string AddressGroupOf(std::string_view peerAddress) {
  if (peerAddress.find(':') == std::string_view::npos) return std::string(peerAddress);
  // The server writes every group, with no "::" shortening, so the prefix
  // is the text before the fourth colon.
  std::size_t at = 0;
  for (int colons = 0; colons < 4; ++colons) {
    at = peerAddress.find(':', at);
    if (at == std::string_view::npos) return std::string(peerAddress);
    ++at;
  }
  return std::string(peerAddress.substr(0, at)) + ":/64";
}

}  // namespace nubrik::http
