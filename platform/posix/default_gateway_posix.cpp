/*
 * Passes the kernel's IPv4 route table as text to DefaultGatewayInRouteTable; a table that cannot
 * be opened gives an empty string.
 */
#include <fstream>
#include <sstream>
#include <string>

#include "platform/default_gateway.h"

namespace nubrik::platform {

std::string DefaultGatewayIPv4() {
  std::ifstream file("/proc/net/route");
  if (!file) return std::string();
  std::ostringstream text;
  text << file.rdbuf();
  return DefaultGatewayInRouteTable(text.str());
}

}  // namespace nubrik::platform
