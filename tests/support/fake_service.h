// A scripted HTTP service on a loopback port for one connection: it records
// the request it receives and answers with fixed bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace nubrik::testing {

enum class AfterAnswer {
  kClose,     // end the connection, which also ends a close-delimited body
  kHoldOpen,  // keep it open until the client closes it
};

class FakeService {
 public:
  // `answer` is sent once the request head has arrived; an empty answer is
  // never sent (a service that accepts and stays silent). On 127.0.0.1, or
  // ::1 for IPv6.
  FakeService(std::string answer, AfterAnswer after,
              platform::IpFamily family = platform::IpFamily::kV4);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Url(const std::string& target = "/ip.php") const;
  // Waits until the connection has ended, then gives the bytes received.
  std::string Request();
  int Connections() const { return connections_.load(); }

 private:
  void Serve();

  std::string answer_;
  AfterAnswer after_;
  platform::IpFamily family_;
  platform::SocketHandle listener_ = platform::kNoSocket;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::string request_;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound once, then released).
std::uint16_t UnusedLoopbackPort(platform::IpFamily family = platform::IpFamily::kV4);

}  // namespace nubrik::testing
