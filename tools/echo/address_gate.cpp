#include "tools/echo/address_gate.h"

namespace nubrik::echo {

std::string CallerKey(const std::string& peer) {
  // The server's form of IPv6: eight groups, upper case, no "::".
  if (peer.find(':') == std::string::npos) return peer;
  // An IPv4 caller seen through a dual-stack socket is that IPv4 address.
  if (peer.starts_with("0:0:0:0:0:FFFF:")) return peer;
  std::size_t at = 0;
  for (int group = 0; group < 4; ++group) {
    at = peer.find(':', at);
    if (at == std::string::npos) return peer;
    ++at;
  }
  return peer.substr(0, at) + ":/64";
}

AddressGate::Entry AddressGate::Enter(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The caller's own share first: a caller that holds its share is told so,
  // whether or not the others have left room.
  auto found = held_.find(key);
  if (found != held_.end() && found->second >= perAddress_) return Entry::kAddressFull;
  if (heldInTotal_ >= total_) return Entry::kAllFull;
  if (perAddress_ == 0) return Entry::kAddressFull;
  ++held_[key];
  ++heldInTotal_;
  return Entry::kIn;
}

void AddressGate::Leave(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = held_.find(key);
  if (found == held_.end()) return;
  --heldInTotal_;
  if (--found->second == 0) held_.erase(found);
}

}  // namespace nubrik::echo
