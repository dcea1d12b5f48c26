/*
 * Starts threads through an atomic override when one is set, else through the system's own
 * creation, and turns any exception thrown while starting into false.
 */
#include "platform/thread.h"

#include <atomic>

namespace nubrik::platform {
namespace {
std::atomic<ThreadStarter> g_starter{nullptr};
}  // namespace

bool StartThread(std::function<void()> body, std::size_t stackBytes) {
  ThreadStarter starter = g_starter.load(std::memory_order_acquire);
  try {
    return starter != nullptr ? starter(body, stackBytes) : StartNativeThread(body, stackBytes);
  } catch (...) {
    return false;  // out of memory for the thread's bookkeeping
  }
}

void SetThreadStarterForTesting(ThreadStarter starter) { g_starter.store(starter); }

}  // namespace nubrik::platform
