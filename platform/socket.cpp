#include "platform/socket.h"

#include <cstdio>

namespace nubrik::platform {

std::string FormatPeerAddress(const unsigned char* bytes, std::size_t length) {
  char text[16];
  if (length == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  std::string result;
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    unsigned group = (static_cast<unsigned>(bytes[i]) << 8) | bytes[i + 1];
    std::snprintf(text, sizeof text, i == 0 ? "%X" : ":%X", group);
    result += text;
  }
  return result;
}

SocketHandle ConnectIPv4(const std::string& host, std::uint16_t port, int timeoutMs,
                         std::string* error) {
  return Connect(IpFamily::kV4, host, port, timeoutMs, error);
}

}  // namespace nubrik::platform
