/*
 * Picks the source of random bytes for each call: an atomic override, loaded once so check and
 * call agree, or the system's.
 */
#include "platform/random.h"

#include <atomic>

namespace nubrik::platform {
namespace {
std::atomic<RandomSource> g_source{nullptr};
}  // namespace

bool RandomBytes(unsigned char* out, std::size_t size) {
  RandomSource source = g_source.load(std::memory_order_acquire);
  return source != nullptr ? source(out, size) : SystemRandomBytes(out, size);
}

void SetRandomSourceForTesting(RandomSource source) { g_source.store(source); }

}  // namespace nubrik::platform
