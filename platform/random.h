// Random bytes from the system's cryptographic source, for secrets that
// strangers must not guess. There is no weaker fallback: when the source
// fails, the caller must do without.
#pragma once

#include <cstddef>

namespace nubrik::platform {

// Fills `size` bytes at `out`. False when the system's source cannot give
// them; `out` must then not be used.
bool RandomBytes(unsigned char* out, std::size_t size);

// Tests give predictable bytes, or a failing source, through this seam
// (nullptr restores the system's).
using RandomSource = bool (*)(unsigned char* out, std::size_t size);
void SetRandomSourceForTesting(RandomSource source);

// The system's own source, supplied by each back end: getrandom on Linux,
// BCryptGenRandom on Windows.
bool SystemRandomBytes(unsigned char* out, std::size_t size);

}  // namespace nubrik::platform
