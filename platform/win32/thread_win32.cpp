#include <process.h>
#include <windows.h>

#include <memory>

#include "platform/thread.h"

namespace nubrik::platform {
namespace {

unsigned __stdcall RunBody(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  try {
    (*body)();
  } catch (...) {
    // Whatever a thread's work lets escape ends that thread, never the process.
  }
  return 0;
}

}  // namespace

bool StartNativeThread(std::function<void()>& body, std::size_t stackBytes) {
  auto* owned = new std::function<void()>(std::move(body));
  // The size is a reservation: the stack's pages are committed only as used.
  std::uintptr_t handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stackBytes), RunBody,
                                           owned, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    body = std::move(*owned);
    delete owned;
    return false;
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

}  // namespace nubrik::platform
