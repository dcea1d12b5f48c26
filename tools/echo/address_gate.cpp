#include "tools/echo/address_gate.h"

#include "common/address_group.h"

namespace nubrik::echo {

std::string CallerKey(const std::string& peer) { return AddressGroupOf(peer); }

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
