#include "platform/thread.h"

#include <atomic>

namespace nubrik::platform {
namespace {
std::atomic<ThreadStarter> g_starter{nullptr};
}  // namespace

bool StartThread(std::function<void()> body, std::size_t stackBytes) {
  ThreadStarter starter = g_starter.load(std::memory_order_acquire);
  return starter != nullptr ? starter(body, stackBytes) : StartNativeThread(body, stackBytes);
}

void SetThreadStarterForTesting(ThreadStarter starter) { g_starter.store(starter); }

}  // namespace nubrik::platform
