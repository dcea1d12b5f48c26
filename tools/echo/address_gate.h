// Counts what each caller holds (connections, running checks) against a cap
// per address and one in total, so that no caller, and no crowd, can take
// every thread and descriptor of the service.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nubrik::echo {

// Who counts as one caller: an IPv4 address; for IPv6 the /64 network, since
// one host is handed a whole one and can pick any address in it.
std::string CallerKey(const std::string& peer);

class AddressGate {
 public:
  AddressGate(std::size_t perAddress, std::size_t total) : perAddress_(perAddress), total_(total) {}

  enum class Entry { kIn, kAddressFull, kAllFull };
  // kIn takes one place, which Leave gives back.
  Entry Enter(const std::string& key);
  void Leave(const std::string& key);

 private:
  const std::size_t perAddress_;
  const std::size_t total_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> held_;
  std::size_t heldInTotal_ = 0;
};

}  // namespace nubrik::echo
