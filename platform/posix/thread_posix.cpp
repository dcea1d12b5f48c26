#include <limits.h>
#include <pthread.h>

#include <memory>

#include "platform/thread.h"

namespace nubrik::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers put their own bookkeeping on the stack.
const std::size_t kMinimumStack = 1u << 20;
#else
const std::size_t kMinimumStack = PTHREAD_STACK_MIN;
#endif

void* RunBody(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  try {
    (*body)();
  } catch (...) {
    // Whatever a thread's work lets escape ends that thread, never the process.
  }
  return nullptr;
}

}  // namespace

bool StartNativeThread(std::function<void()>& body, std::size_t stackBytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, stackBytes < kMinimumStack ? kMinimumStack : stackBytes);
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, RunBody, owned);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    body = std::move(*owned);
    delete owned;
    return false;
  }
  return true;
}

}  // namespace nubrik::platform
