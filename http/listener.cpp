#include "http/listener.h"

#include <chrono>
#include <thread>

#include "http/http_server.h"

namespace nubrik::http {

std::vector<platform::SocketHandle> OpenListeners(std::uint16_t port) {
  platform::StartSockets();
  std::vector<platform::IpFamily> families = {platform::IpFamily::kV4};
  if (platform::HasIPv6()) families.push_back(platform::IpFamily::kV6);

  std::vector<platform::SocketHandle> listeners;
  for (platform::IpFamily family : families) {
    platform::ListenOptions options;
    options.family = family;
    options.port = port;
    // A request of a client that has only connected would cost the thread
    // that takes it a wait and a wake-up.
    options.acceptOnData = true;
#ifndef _WIN32
    // The server closes connections first, so its port keeps TIME_WAIT
    // entries for a minute; without this a restart in that minute fails.
    // On Windows the option would let another program take the port.
    options.reuseAddress = true;
#endif
    platform::ListenFailure failure = platform::ListenFailure::kNone;
    platform::SocketHandle listener = platform::Listen(options, &failure);
    if (listener == platform::kNoSocket) {
      for (platform::SocketHandle made : listeners) platform::Close(made);
      switch (failure) {
        case platform::ListenFailure::kBindDenied:
          throw PortDeniedError(port);
        case platform::ListenFailure::kBind:
          throw ActivationError(kBindFailureText);
        default:
          throw ActivationError("Could not open a listening socket.");
      }
    }
    listeners.push_back(listener);
  }
  return listeners;
}

void BackOffAfterAcceptFailure() {
  // Out of descriptors, say: waiting lets connections end and free some,
  // where retrying at once would spin on the same failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace nubrik::http
