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
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;
  EchoLimits limits;
};

struct ParsedEchoOptions {
  std::optional<EchoOptions> options;
  std::string error;  // without options: one line for standard error
};

// "--name VALUE" or "--name=VALUE"; a later option overrides an earlier one.
ParsedEchoOptions ParseEchoOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string EchoUsage();

}  // namespace nubrik::echo
