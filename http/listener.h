// The listening sockets of an active server: IPv4 on every address, then,
// where the system offers IPv6, an IPv6-only socket on every address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace nubrik::http {

inline constexpr const char* kBindFailureText =
    "Could not bind socket. Address and port are already in use.";

// Opens, binds and starts listening, IPv4 first. On failure releases every
// socket made so far and throws ActivationError: PortDeniedError when the
// system refused the port for want of rights, kBindFailureText for any
// other failed bind.
std::vector<platform::SocketHandle> OpenListeners(std::uint16_t port);

// Called when Accept fails while the server is active. Running out of
// descriptors, or a failure that repeats, makes the accepting thread pause,
// not spin.
void BackOffAfterAcceptFailure();

}  // namespace nubrik::http
