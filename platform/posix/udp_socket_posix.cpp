/*
 * Sends and receives IPv4 datagrams, and finds which local address the system would use towards a
 * remote one. Open binds a descriptor and keeps it in handle_, which the port query, SendTo and
 * Receive share; they report failure, or port 0, while it is closed. Addresses enter as text
 * through ToAddress and leave through FormatPeerAddress. The route lookup works on a short-lived
 * descriptor of its own.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"
#include "platform/udp_socket.h"

namespace nubrik::platform {
namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Empty text becomes the wildcard address, which suits a bind but names no destination, so SendTo
// and LocalIPv4AddressTowards refuse empty text themselves. inet_pton takes numeric addresses
// only: a host name gives false, not a lookup.
bool ToAddress(const std::string& text, std::uint16_t port, sockaddr_in* address) {
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  if (text.empty()) {
    address->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return ::inet_pton(AF_INET, text.c_str(), &address->sin_addr) == 1;
}

}  // namespace

bool UdpSocket::Open(const std::string& address, std::uint16_t port) {
  // An earlier socket is dropped first, so a failed Open leaves the object closed even if it was
  // open before.
  Close();
  sockaddr_in local;
  if (!ToAddress(address, port, &local)) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

// After an Open with port 0 this tells which port the system picked.
std::uint16_t UdpSocket::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (!IsOpen() || ::getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return 0;
  }
  return ntohs(local.sin_port);
}

bool UdpSocket::SendTo(const std::string& address, std::uint16_t port, const std::uint8_t* data,
                       std::size_t size) {
  sockaddr_in remote;
  if (!IsOpen() || !ToAddress(address, port, &remote) || address.empty()) return false;
  ssize_t sent;
  do {
    sent =
        ::sendto(Fd(handle_), data, size, 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

std::int64_t UdpSocket::Receive(std::uint8_t* buffer, std::size_t size, int timeoutMs,
                                std::string* fromAddress, std::uint16_t* fromPort) {
  if (!IsOpen()) return kFailed;
  struct pollfd entry = {Fd(handle_), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return kTimedOut;
  if (ready < 0) return kFailed;
  sockaddr_in remote{};
  socklen_t length = sizeof remote;
  ssize_t got;
  // The socket itself is blocking, and poll can report a datagram that the system then discards,
  // for a bad checksum say. MSG_DONTWAIT keeps recvfrom from then waiting past the time limit;
  // that case counts as a time-out.
  do {
    got = ::recvfrom(Fd(handle_), buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&remote),
                     &length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kTimedOut : kFailed;
  *fromAddress = FormatPeerAddress(reinterpret_cast<const unsigned char*>(&remote.sin_addr), 4);
  *fromPort = ntohs(remote.sin_port);
  // Zero means an empty datagram, not a closed peer. A datagram longer than `size` is cut and its
  // rest is lost.
  return got;
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  ::close(Fd(handle_));
  // Marking it closed keeps a second Close from closing a descriptor number that has since been
  // reused.
  handle_ = kClosed;
}

std::string LocalIPv4AddressTowards(const std::string& address) {
  sockaddr_in remote;
  if (address.empty() || !ToAddress(address, kRouteProbePort, &remote)) return std::string();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  std::string result;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // connect() on a datagram socket only picks the route and the source
  // address; nothing is sent.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_addr.s_addr != htonl(INADDR_ANY)) {
    result = FormatPeerAddress(reinterpret_cast<const unsigned char*>(&local.sin_addr), 4);
  }
  ::close(fd);
  return result;
}

}  // namespace nubrik::platform
