/*
 * Settles which port mapper callers get, and tells them whether the environment rules out the real
 * one; both answers start from the one locked factory.
 */
#include "platform/port_mapper.h"

#include <cstdlib>
#include <mutex>

namespace nubrik::platform {
namespace {

std::mutex g_factoryLock;
PortMapperFactory g_factory;

}  // namespace

std::unique_ptr<PortMapper> MakePortMapper() {
  PortMapperFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    // Copied so that a slow factory holds up no other thread.
    factory = g_factory;
  }
  if (factory) return factory();
  // Never the real router while the environment forbids it.
  if (std::getenv(kNoRouterVariable) != nullptr) return nullptr;
  return MakeSystemPortMapper();
}

void SetPortMapperForTesting(PortMapperFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryLock);
  g_factory = std::move(factory);
}

bool RealRouterForbidden() {
  {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    // Must test in MakePortMapper's order, or the two would disagree.
    if (g_factory) return false;
  }
  return std::getenv(kNoRouterVariable) != nullptr;
}

}  // namespace nubrik::platform
