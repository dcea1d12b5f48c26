// nubrik-echo [OPTIONS]: see EchoUsage (--help). Status 0 for --help and
// --version, 1 when
// it cannot listen, 2 for a command line it cannot read; otherwise it serves
// until it is stopped.
#include <cstdio>
#include <string>
#include <vector>

#include "common/app_info.h"
#include "common/url_host.h"
#include "platform/descriptors.h"
#include "platform/socket.h"
#include "tools/echo/echo_options.h"
#include "tools/echo/echo_service.h"

namespace {

// Descriptors kept aside from the connections: the standard streams, the
// listener and the connections back of the running checks.
constexpr std::size_t kReservedDescriptors = 16;

}  // namespace

int main(int argc, char** argv) {
  const auto parsed =
      nubrik::echo::ParseEchoOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "nubrik-echo: %s\n(nubrik-echo --help shows the options)\n",
                 parsed.error.c_str());
    return 2;
  }
  nubrik::echo::EchoOptions options = *parsed.options;
  if (options.showHelp || options.showVersion) {
    // The title of the release that the program belongs to, as nubrik's own.
    const std::string text =
        options.showHelp ? nubrik::echo::EchoUsage() : nubrik::AppTitleText() + "\n";
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Each connection holds a descriptor; with the usual soft limit of 1024 a
  // crowd of slow callers would shut out everyone else.
  nubrik::platform::RaiseDescriptorLimit();
  const std::size_t descriptors = nubrik::platform::DescriptorLimit();
  const std::size_t room = descriptors > kReservedDescriptors + options.limits.maxChecks
                               ? descriptors - kReservedDescriptors - options.limits.maxChecks
                               : 1;
  if (options.limits.maxConnections > room) {
    std::fprintf(stderr, "nubrik-echo: at most %zu connections at once (descriptor limit %zu)\n",
                 room, descriptors);
    options.limits.maxConnections = room;
  }

  nubrik::echo::EchoService service(options.limits);
  std::vector<std::string> addresses = options.addresses;
  const bool byDefault = addresses.empty();
  if (byDefault) {
    addresses.push_back(nubrik::echo::kDefaultIPv4Address);
    if (nubrik::platform::HasIPv6()) addresses.push_back(nubrik::echo::kDefaultIPv6Address);
  }
  std::string error;
  bool listening = service.Listen(addresses, options.port, &error);
  if (!listening && byDefault && addresses.size() > 1) {
    // A system whose loopback has no IPv6 address (turned off) still has
    // this machine's IPv4 callers to answer.
    const std::string ipv6Error = error;
    addresses.resize(1);
    listening = service.Listen(addresses, options.port, &error);
    if (listening) {
      std::fprintf(stderr, "nubrik-echo: IPv4 only: cannot listen on %s\n", ipv6Error.c_str());
    }
  }
  if (!listening) {
    std::fprintf(stderr, "nubrik-echo: cannot listen on %s\n", error.c_str());
    return 1;
  }
  // One line with every address, so that a reader of the first line knows
  // them all.
  std::string where;
  for (const std::string& address : addresses) {
    where += (where.empty() ? "" : " ") + nubrik::HostAndPort(address, service.Port());
  }
  std::printf("listening on %s\n", where.c_str());
  std::fflush(stdout);
  service.Run();
  return 1;
}
