#include "platform/default_gateway.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "platform/socket.h"

namespace nubrik::platform {
namespace {

// The route flags of <linux/route.h>.
constexpr unsigned long kRouteUp = 0x1;
constexpr unsigned long kRouteGateway = 0x2;

bool ReadHex(const std::string& text, unsigned long* value) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  *value = std::strtoul(text.c_str(), &end, 16);
  return *end == '\0';
}

}  // namespace

std::string DefaultGatewayInRouteTable(std::string_view routeTable) {
  std::istringstream lines{std::string(routeTable)};
  std::string line;
  std::getline(lines, line);  // the column names
  std::string best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, destination, gateway, flags, references, use, metric, mask;
    if (!(fields >> device >> destination >> gateway >> flags >> references >> use >> metric >>
          mask)) {
      continue;
    }
    unsigned long destinationValue, gatewayValue, flagsValue, metricValue, maskValue;
    if (!ReadHex(destination, &destinationValue) || !ReadHex(gateway, &gatewayValue) ||
        !ReadHex(flags, &flagsValue) || !ReadHex(mask, &maskValue)) {
      continue;
    }
    char* end = nullptr;
    metricValue = std::strtoul(metric.c_str(), &end, 10);
    if (*end != '\0') continue;
    if (destinationValue != 0 || maskValue != 0 || gatewayValue == 0 ||
        (flagsValue & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) {
      continue;
    }
    if (!best.empty() && metricValue >= bestMetric) continue;
    // The kernel writes the address as the 32-bit word it keeps in network
    // byte order, read in the machine's own order: copying that word back
    // to memory gives the address's bytes in order.
    const std::uint32_t word = static_cast<std::uint32_t>(gatewayValue);
    unsigned char bytes[4];
    std::memcpy(bytes, &word, sizeof bytes);
    best = FormatPeerAddress(bytes, sizeof bytes);
    bestMetric = metricValue;
  }
  return best;
}

}  // namespace nubrik::platform
