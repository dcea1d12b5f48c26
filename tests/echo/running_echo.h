// nubrik-echo's service in the test's own process on a free loopback port,
// and (Linux) clients that connect from another loopback address, so that
// the echo sees a second caller.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tools/echo/echo_service.h"

namespace nubrik::testing {

class RunningEcho {
 public:
  // On `addresses`, all on one port.
  explicit RunningEcho(const echo::EchoLimits& limits,
                       const std::vector<std::string>& addresses = {"127.0.0.1"});
  ~RunningEcho();
  RunningEcho(const RunningEcho&) = delete;
  RunningEcho& operator=(const RunningEcho&) = delete;

  std::uint16_t Port() const { return port_; }
  // At the first address.
  std::string Url(const std::string& target = "/ip.php") const;
  // At `host` ("[::1]" for the IPv6 loopback).
  std::string UrlAt(const std::string& host, const std::string& target = "/ip.php") const;

 private:
  echo::EchoService service_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::thread runner_;
};

// A check's request for `port` with a fixed nonce and answer, and `extra`
// at the end of its query.
std::string ReachRequest(std::uint16_t port, const std::string& extra = "");

#ifndef _WIN32
// Connects from the loopback address `source` (127.0.0.2, say) to
// 127.0.0.1:`port`; the socket works with the platform's calls.
platform::SocketHandle ConnectFrom(const std::string& source, std::uint16_t port);
// Sends `request` from `source` and reads the whole answer.
std::string FetchFrom(const std::string& source, std::uint16_t port, const std::string& request);
#endif

}  // namespace nubrik::testing
