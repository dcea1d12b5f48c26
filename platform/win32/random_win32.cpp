#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <limits>

#include "platform/random.h"

namespace nubrik::platform {

bool SystemRandomBytes(unsigned char* out, std::size_t size) {
  // The system's preferred generator needs no algorithm handle to be opened
  // and kept; a call takes at most ULONG bytes.
  while (size > 0) {
    const ULONG piece = size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += piece;
    size -= piece;
  }
  return true;
}

}  // namespace nubrik::platform
