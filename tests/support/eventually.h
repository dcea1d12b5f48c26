// Waits for something that another thread brings about: true as soon as
// the condition holds, false when it still does not after the limit, so a
// test fails instead of hanging.
#pragma once

#include <chrono>
#include <thread>

namespace nubrik::testing {

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace nubrik::testing
