// nubrik-echo's service: answers GET /ip.php with the caller's address and
// GET /reach with the check from outside (call_back.h), everything else with
// 404. It is safe to run on a public address: every connection ends within
// a fixed time from its acceptance, however slowly its bytes come; each
// caller holds a few connections and one check at most, and all callers
// together a bounded number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace nubrik::echo {

struct EchoLimits {
  std::size_t maxConnections = 1000;  // open at once, in total
  std::size_t maxPerAddress = 16;     // open at once, per caller (address_group.h)
  int requestMs = 5'000;              // from acceptance to the whole request head
  std::size_t maxChecks = 64;         // running at once, one per caller; 0: no check
  int callBackMs = 2'500;             // one check's connection back, whole
};

class EchoService {
 public:
  explicit EchoService(const EchoLimits& limits);
  ~EchoService();  // Stop()
  EchoService(const EchoService&) = delete;
  EchoService& operator=(const EchoService&) = delete;

  // Listens on every one of `addresses` (numeric, IPv4 or IPv6), all on one
  // port: `port`, or with 0 one that the system picks for the first and that
  // is free on the others too. Nothing is kept when one of them fails:
  // false, and `error` names the address, the port and the reason
  // ("::1 port 8080 (cannot bind)"). Not called again once it succeeded.
  bool Listen(const std::vector<std::string>& addresses, std::uint16_t port, std::string* error);
  bool Listen(const std::string& address, std::uint16_t port, std::string* error);
  std::uint16_t Port() const;

  // Accepts and serves, each connection on a thread of its own, until Stop;
  // a second listener gets an accepting thread of its own.
  void Run();
  // Ends Run, cuts the open connections and waits until every connection's
  // thread has ended.
  void Stop();

 private:
  struct State;
  // `group`: the caller's address group, which its places in the gates
  // are held under.
  static void Serve(const std::shared_ptr<State>& state, platform::SocketHandle client,
                    const std::string& peer, const std::string& group);
  static std::string Answer(State& state, const std::string& head, const std::string& peer,
                            const std::string& group);

  void Accept(platform::SocketHandle listener);

  std::shared_ptr<State> state_;
  std::vector<platform::SocketHandle> listeners_;
};

}  // namespace nubrik::echo
