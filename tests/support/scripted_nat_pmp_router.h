// A router's NAT-PMP side on a free loopback port, answering as a test
// scripts it: for each request it gets, the script gives the datagrams to
// send back, in order, each from the router's own port or from a stranger's
// (another port of the same host, which the client must not believe).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"

namespace nubrik::testing {

using Bytes = std::vector<std::uint8_t>;

class ScriptedNatPmpRouter {
 public:
  struct Reply {
    Bytes Datagram;
    bool FromStranger = false;
  };
  // `index` counts the requests received so far, from 0.
  using Script = std::function<std::vector<Reply>(const Bytes& request, int index)>;

  explicit ScriptedNatPmpRouter(Script script);
  ~ScriptedNatPmpRouter();
  ScriptedNatPmpRouter(const ScriptedNatPmpRouter&) = delete;
  ScriptedNatPmpRouter& operator=(const ScriptedNatPmpRouter&) = delete;

  static constexpr const char* kAddress = "127.0.0.1";
  std::uint16_t Port() const { return port_; }
  std::vector<Bytes> Requests();

 private:
  void Serve();

  Script script_;
  platform::UdpSocket socket_;
  platform::UdpSocket stranger_;
  std::uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<Bytes> requests_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Answers as a router writes them (version 0 unless told otherwise).
Bytes AddressReply(std::uint16_t result, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                   std::uint8_t d);
Bytes MappingReply(std::uint8_t opcode, std::uint16_t result, std::uint16_t internalPort,
                   std::uint16_t externalPort, std::uint32_t lifetime);

}  // namespace nubrik::testing
