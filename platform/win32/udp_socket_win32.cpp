#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket.h"
#include "platform/udp_socket.h"

// A plain blocking Winsock socket: Receive waits in select(), and nothing
// here is ever woken from another thread.
namespace nubrik::platform {
namespace {

// The Windows SDK declares it in mswsock.h; MinGW's headers lack it.
constexpr DWORD kUdpConnectionReset = _WSAIOW(IOC_VENDOR, 12);

SOCKET Native(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

bool ToAddress(const std::string& text, std::uint16_t port, sockaddr_in* address) {
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = ::htons(port);
  if (text.empty()) {
    address->sin_addr.s_addr = ::htonl(INADDR_ANY);
    return true;
  }
  return ::inet_pton(AF_INET, text.c_str(), &address->sin_addr) == 1;
}

}  // namespace

bool UdpSocket::Open(const std::string& address, std::uint16_t port) {
  Close();
  StartSockets();
  sockaddr_in local;
  if (!ToAddress(address, port, &local)) return false;
  const SOCKET native = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (native == INVALID_SOCKET) return false;
  // Windows reports an ICMP "port unreachable" for an earlier datagram as a
  // failed receive; here it only means that host did not listen.
  BOOL report = FALSE;
  DWORD returned = 0;
  ::WSAIoctl(native, kUdpConnectionReset, &report, sizeof report, nullptr, 0, &returned, nullptr,
             nullptr);
  if (::bind(native, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::closesocket(native);
    return false;
  }
  handle_ = static_cast<std::intptr_t>(native);
  return true;
}

std::uint16_t UdpSocket::LocalPort() const {
  sockaddr_in local{};
  int length = sizeof local;
  if (!IsOpen() ||
      ::getsockname(Native(handle_), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return 0;
  }
  return ::ntohs(local.sin_port);
}

bool UdpSocket::SendTo(const std::string& address, std::uint16_t port, const std::uint8_t* data,
                       std::size_t size) {
  sockaddr_in remote;
  if (!IsOpen() || address.empty() || !ToAddress(address, port, &remote)) return false;
  const int sent =
      ::sendto(Native(handle_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
               reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  return sent == static_cast<int>(size);
}

std::int64_t UdpSocket::Receive(std::uint8_t* buffer, std::size_t size, int timeoutMs,
                                std::string* fromAddress, std::uint16_t* fromPort) {
  if (!IsOpen()) return kFailed;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Native(handle_), &readable);
  timeval timeout{};
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  const int ready = ::select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
  if (ready == 0) return kTimedOut;
  if (ready < 0) return kFailed;
  sockaddr_in remote{};
  int length = sizeof remote;
  const int got =
      ::recvfrom(Native(handle_), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0,
                 reinterpret_cast<sockaddr*>(&remote), &length);
  if (got < 0) {
    // A datagram longer than the buffer arrives cut, and is reported so.
    if (::WSAGetLastError() != WSAEMSGSIZE) return kFailed;
    return static_cast<std::int64_t>(size);
  }
  *fromAddress = FormatPeerAddress(reinterpret_cast<const unsigned char*>(&remote.sin_addr), 4);
  *fromPort = ::ntohs(remote.sin_port);
  return got;
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  ::closesocket(Native(handle_));
  handle_ = kClosed;
}

std::string LocalIPv4AddressTowards(const std::string& address) {
  StartSockets();
  sockaddr_in remote;
  if (address.empty() || !ToAddress(address, kRouteProbePort, &remote)) return std::string();
  const SOCKET native = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (native == INVALID_SOCKET) return std::string();
  std::string result;
  sockaddr_in local{};
  int length = sizeof local;
  // connect() on a datagram socket only picks the route and the source
  // address; nothing is sent.
  if (::connect(native, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(native, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_addr.s_addr != ::htonl(INADDR_ANY)) {
    result = FormatPeerAddress(reinterpret_cast<const unsigned char*>(&local.sin_addr), 4);
  }
  ::closesocket(native);
  return result;
}

}  // namespace nubrik::platform
