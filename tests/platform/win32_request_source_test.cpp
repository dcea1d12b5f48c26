// The stand-in for Winsock's import pointer that libminiupnpc's renamed
// connect calls go through (platform/upnp/request_source_win32.cpp): an IPv6
// connection leaves from the thread's request source, everything else as
// the system chooses. The library's own sockets are IPv6 only, as Winsock
// makes them, and loopback has only ::1 there, so the pointer is called
// here as the library calls it, on a dual-stack socket towards an
// IPv4-mapped address, where another loopback address can be the source.
// That the archive's calls reach the pointer at all is checked when it is
// renamed (cmake/check_quiet_archive.cmake).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/upnp/request_source.h"

extern "C" int(WSAAPI* const nubrik_miniupnpc_connect_import)(SOCKET, const sockaddr*, int);

namespace nubrik::platform {
namespace {

// The caller's address as an IPv4 loopback listener sees it, when the
// pointer connects an IPv6 socket with `source` as the request source.
std::string CallerSeenFrom(const std::string& source) {
  ListenOptions options;
  options.address = "127.0.0.1";
  const SocketHandle listener = Listen(options);
  if (listener == kNoSocket) return "no listener";
  std::string caller = "nobody";
  std::thread accepting([&] {
    SocketHandle client = kNoSocket;
    if (Accept(listener, &client, &caller) == AcceptResult::kAccepted) Close(client);
  });
  SOCKET native = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  DWORD v6Only = 0;
  ::setsockopt(native, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only),
               sizeof v6Only);
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  target.sin6_port = htons(LocalPort(listener));
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &target.sin6_addr);
  upnp::SetRequestSource(source);
  const int result = nubrik_miniupnpc_connect_import(
      native, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  upnp::SetRequestSource(std::string());
  if (result != 0) StopListening(listener);
  accepting.join();
  ::closesocket(native);
  Close(listener);
  return result == 0 ? caller : "connect failed";
}

TEST(MiniupnpcRequestSource, IPv6ConnectionsLeaveFromTheThreadsSource) {
  ASSERT_TRUE(StartSockets());
  struct Case {
    const char* source;
    const char* seen;
  };
  const Case cases[] = {
      {"", "127.0.0.1"},
      {"::ffff:127.0.0.2", "127.0.0.2"},
      // A source the socket cannot take leaves the choice to the system.
      {"2001:db8::5", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(CallerSeenFrom(c.source), c.seen);
  }
}

}  // namespace
}  // namespace nubrik::platform
