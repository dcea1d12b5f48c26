/*
 * Settles which pinhole opener callers get; an installed factory is consulted before the
 * environment, so a fake works even where the real router is forbidden.
 */
#include "platform/pinhole_opener.h"

#include <cstdlib>
#include <mutex>

#include "platform/port_mapper.h"

namespace nubrik::platform {
namespace {

std::mutex g_factoryLock;
PinholeOpenerFactory g_factory;

}  // namespace

std::unique_ptr<PinholeOpener> MakePinholeOpener() {
  PinholeOpenerFactory factory;
  {
    // Only the copy is locked: the factory runs unlocked and may call back in here.
    std::lock_guard<std::mutex> lock(g_factoryLock);
    factory = g_factory;
  }
  if (factory) return factory();
  // Never the real router while the environment forbids it.
  if (std::getenv(kNoRouterVariable) != nullptr) return nullptr;
  return MakeSystemPinholeOpener();
}

void SetPinholeOpenerForTesting(PinholeOpenerFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryLock);
  g_factory = std::move(factory);
}

}  // namespace nubrik::platform
