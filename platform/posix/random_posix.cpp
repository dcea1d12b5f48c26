#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace nubrik::platform {

bool SystemRandomBytes(unsigned char* out, std::size_t size) {
  // getrandom blocks only until the kernel's pool has been seeded once after
  // boot, and never returns guessable bytes. Large requests may come back
  // short, and a signal may interrupt one.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace nubrik::platform
