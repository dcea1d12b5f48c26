// A UDP socket over IPv4 for small exchanges of one datagram each way with
// a host of the local network (NAT-PMP with the router). Unconnected, so
// that the caller sees who each datagram came from and decides itself what
// to accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nubrik::platform {

class UdpSocket {
 public:
  // What Receive returns when nothing came in time, and on failure.
  static constexpr std::int64_t kTimedOut = -1;
  static constexpr std::int64_t kFailed = -2;

  UdpSocket() = default;
  ~UdpSocket() { Close(); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to `address` (dotted decimal; empty: every local address) and
  // `port` (0: a free one). False when the system gives no socket.
  bool Open(const std::string& address = std::string(), std::uint16_t port = 0);
  bool IsOpen() const { return handle_ != kClosed; }
  std::uint16_t LocalPort() const;

  // Sends one datagram to `address` (dotted decimal) and `port`.
  bool SendTo(const std::string& address, std::uint16_t port, const std::uint8_t* data,
              std::size_t size);
  // Waits at most `timeoutMs` for one datagram. Its size (a longer one is
  // cut to `size`), with its sender's address and port; or kTimedOut or
  // kFailed.
  std::int64_t Receive(std::uint8_t* buffer, std::size_t size, int timeoutMs,
                       std::string* fromAddress, std::uint16_t* fromPort);

  void Close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
};

// The local IPv4 address that datagrams to `address` leave from (the
// source of the route there), dotted; empty when no route leads there.
// Nothing is sent.
std::string LocalIPv4AddressTowards(const std::string& address);

}  // namespace nubrik::platform
