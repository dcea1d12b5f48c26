/*
 * Hands the kernel's IPv6 address and route tables, as text, to StableGlobalIPv6InTables.
 */
#include <fstream>
#include <sstream>
#include <string>

#include "platform/global_ipv6_address.h"

namespace nubrik::platform {
namespace {

std::string ReadAll(const char* path) {
  std::ifstream file(path);
  // A file that cannot be opened counts as an empty table.
  if (!file) return std::string();
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string StableGlobalIPv6Address() {
  return StableGlobalIPv6InTables(ReadAll("/proc/net/if_inet6"), ReadAll("/proc/net/ipv6_route"));
}

}  // namespace nubrik::platform
