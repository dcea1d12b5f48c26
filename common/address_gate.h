// Counts what each client holds (connections, running checks) against a cap
// per address group (address_group.h) and one in total, so that no client,
// and no crowd, can take every thread and descriptor: the server's
// connections and nubrik-echo's connections and checks.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nubrik {

class AddressGate {
 public:
  // `perAddress` 0: no cap per address, only the total.
  AddressGate(std::size_t perAddress, std::size_t total) : perAddress_(perAddress), total_(total) {}

  enum class Entry { kIn, kAddressFull, kAllFull };
  // Whether `group` may take one more place; kIn takes it, and Leave gives
  // it back.
  Entry Enter(const std::string& group);
  void Leave(const std::string& group);

 private:
  const std::size_t perAddress_;
  const std::size_t total_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> held_;
  std::size_t heldInTotal_ = 0;
};

}  // namespace nubrik
