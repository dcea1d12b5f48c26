// The one part of making a connection that both socket back ends write the
// same way but for the socket and length types. Included by the back ends
// only, after their own system headers (sockaddr_in, inet_pton, bind); the
// portable code never sees it.
#pragma once

#include <string>

namespace nubrik::platform::backend {

// Binds `native` to `sourceAddress` of `domain` (AF_INET or AF_INET6), port 0;
// true when there is nothing to bind.
template <typename NativeSocket, typename Length>
bool BindSource(NativeSocket native, int domain, const std::string& sourceAddress) {
  if (sourceAddress.empty()) return true;
  sockaddr_storage address{};
  Length length;
  if (domain == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    if (::inet_pton(AF_INET, sourceAddress.c_str(), &v4.sin_addr) != 1) return false;
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, sourceAddress.c_str(), &v6.sin6_addr) != 1) return false;
    length = sizeof v6;
  }
  return ::bind(native, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

}  // namespace nubrik::platform::backend
