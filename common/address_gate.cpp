#include "common/address_gate.h"

namespace nubrik {

AddressGate::Entry AddressGate::Enter(const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The client's own share first: a client that holds its share is told so,
  // whether or not the others have left room.
  auto found = held_.find(group);
  if (perAddress_ > 0 && found != held_.end() && found->second >= perAddress_) {
    return Entry::kAddressFull;
  }
  if (heldInTotal_ >= total_) return Entry::kAllFull;
  if (found == held_.end()) found = held_.emplace(group, 0).first;
  ++found->second;
  ++heldInTotal_;
  return Entry::kIn;
}

void AddressGate::Leave(const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = held_.find(group);
  if (found == held_.end()) return;
  --heldInTotal_;
  if (--found->second == 0) held_.erase(found);
}

}  // namespace nubrik
