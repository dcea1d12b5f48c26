/*
 * Holds the system-independent part of the socket layer: counters that make accepts or binds fail
 * in tests, the per-thread wait observer, and the text form of client addresses. Each counter
 * pairs with an error code. The Inject functions fill both, and the Take functions draw from them,
 * one failure per call.
 */
#include "platform/socket.h"

#include <atomic>
#include <cstdio>

namespace nubrik::platform {
namespace {
std::atomic<int> g_injectedFailures{0};
std::atomic<int> g_injectedError{0};
std::atomic<int> g_injectedBindFailures{0};
std::atomic<int> g_injectedBindError{0};
thread_local WaitObserver* t_waitObserver = nullptr;

// Claims one failure by compare-exchange; a lost race reloads `left`, so a count of 2 lets only
// two of three callers get true.
bool TakeOne(std::atomic<int>& failures, const std::atomic<int>& error, int* systemError) {
  int left = failures.load(std::memory_order_acquire);
  while (left > 0) {
    if (failures.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
      *systemError = error.load(std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace

void InjectAcceptFailuresForTesting(int systemError, int count) {
  // The error goes in before the count's release store, so a taker that sees the new count also
  // sees its error.
  g_injectedError.store(systemError, std::memory_order_relaxed);
  g_injectedFailures.store(count, std::memory_order_release);
}

bool TakeInjectedAcceptFailure(int* systemError) {
  return TakeOne(g_injectedFailures, g_injectedError, systemError);
}

void InjectBindFailuresForTesting(int systemError, int count) {
  g_injectedBindError.store(systemError, std::memory_order_relaxed);
  g_injectedBindFailures.store(count, std::memory_order_release);
}

bool TakeInjectedBindFailure(int* systemError) {
  return TakeOne(g_injectedBindFailures, g_injectedBindError, systemError);
}

void ObserveWaits(WaitObserver* observer) { t_waitObserver = observer; }

bool MayWait() { return t_waitObserver == nullptr || t_waitObserver->BeforeWaiting(); }

std::string FormatPeerAddress(const unsigned char* bytes, std::size_t length) {
  char text[16];
  if (length == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  std::string result;
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    // Bytes 0x0D and 0xB8 join to 0x0DB8, which prints as "DB8".
    unsigned group = (static_cast<unsigned>(bytes[i]) << 8) | bytes[i + 1];
    std::snprintf(text, sizeof text, i == 0 ? "%X" : ":%X", group);
    result += text;
  }
  return result;
}

SocketHandle ConnectIPv4(const std::string& host, std::uint16_t port, int timeoutMs,
                         std::string* error) {
  return Connect(IpFamily::kV4, host, port, timeoutMs, error);
}

}  // namespace nubrik::platform
