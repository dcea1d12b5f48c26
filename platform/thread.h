// Threads with a chosen stack size (connection threads need little stack,
// and a thousand of them must stay small).
#pragma once

#include <cstddef>
#include <functional>

namespace nubrik::platform {

// Starts a detached thread running `body`. False when the system cannot
// create one (out of memory included); `body` is then not run. Whatever
// `body` lets escape ends its thread only.
bool StartThread(std::function<void()> body, std::size_t stackBytes);

// Tests make thread creation fail through this seam (nullptr restores).
using ThreadStarter = bool (*)(std::function<void()>& body, std::size_t stackBytes);
void SetThreadStarterForTesting(ThreadStarter starter);

// The system's own thread creation, supplied by each back end. On failure
// `body` is left to the caller.
bool StartNativeThread(std::function<void()>& body, std::size_t stackBytes);

}  // namespace nubrik::platform
