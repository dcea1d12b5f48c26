// nubrik-echo's command line, read whole before anything starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/echo/echo_service.h"

namespace nubrik::echo {

struct EchoOptions {
  bool showHelp = false;
  bool showVersion = false;
  // Each --address adds one; none: the loopback addresses of both families
  // (ListenAddresses).
  std::vector<std::string> addresses;
  std::uint16_t port = 8080;
  EchoLimits limits;
};

struct ParsedEchoOptions {
  std::optional<EchoOptions> options;
  std::string error;  // without options: one line for standard error
};

// "--name VALUE" or "--name=VALUE"; a later option overrides an earlier one,
// except --address, of which each one counts.
ParsedEchoOptions ParseEchoOptions(const std::vector<std::string>& arguments);

// Where to listen by default: only this machine is answered, over IPv4 and,
// where the system offers it, IPv6.
inline constexpr const char* kDefaultIPv4Address = "127.0.0.1";
inline constexpr const char* kDefaultIPv6Address = "::1";

// The text of --help.
std::string EchoUsage();

}  // namespace nubrik::echo
