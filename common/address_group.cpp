#include "common/address_group.h"

namespace nubrik {

std::string AddressGroupOf(std::string_view peerAddress) {
  // Only the server's full IPv6 form has seven colons; every group is there.
  std::size_t colons[7];
  std::size_t count = 0;
  for (std::size_t i = 0; i < peerAddress.size(); ++i) {
    if (peerAddress[i] != ':') continue;
    if (count == 7) return std::string(peerAddress);
    colons[count++] = i;
  }
  if (count != 7) return std::string(peerAddress);
  constexpr std::string_view kMappedPrefix = "0:0:0:0:0:FFFF:";
  if (peerAddress.substr(0, kMappedPrefix.size()) == kMappedPrefix) {
    return std::string(peerAddress);
  }
  std::string group(peerAddress.substr(0, colons[3]));
  group += "::/64";
  return group;
}

}  // namespace nubrik
