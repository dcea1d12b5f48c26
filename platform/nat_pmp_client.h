// The NAT-PMP exchange with the router (RFC 6886): each request is sent
// again after 250 ms, then after twice as long each time, until its answer
// comes or the request's wait has passed. Only an answer from the router's
// NAT-PMP port that is the answer to the request counts: anything else that
// arrives meanwhile (an answer to an earlier request that came late, one
// about another mapping, a datagram from another host) is passed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/nat_pmp_message.h"
#include "platform/udp_socket.h"

namespace nubrik::platform {

// The protocol's own schedule goes on for a minute; a router that has not
// answered within this does not answer.
inline constexpr std::chrono::milliseconds kNatPmpWait{1000};
inline constexpr std::chrono::milliseconds kNatPmpFirstRetry{250};

class NatPmpClient {
 public:
  // `gateway`: the router's address, dotted decimal; `port`: its NAT-PMP
  // port (tests put a fake router on another one).
  explicit NatPmpClient(std::string gateway, std::uint16_t port = kNatPmpPort);

  const std::string& Gateway() const { return gateway_; }

  // Nothing when no answer came within kNatPmpWait (or no socket).
  std::optional<NatPmpAddressAnswer> AskPublicAddress();
  // A lifetime of 0 removes the mapping: then only an answer that grants no
  // lifetime is the answer.
  std::optional<NatPmpMappingAnswer> AskTcpMapping(std::uint16_t internalPort,
                                                   std::uint16_t suggestedExternalPort,
                                                   std::uint32_t lifetimeSeconds);

 private:
  // Sends `request` on the schedule until `take` accepts a datagram from the
  // router; false when the wait passed first.
  bool Exchange(const std::vector<std::uint8_t>& request,
                const std::function<bool(const std::uint8_t*, std::size_t)>& take);

  const std::string gateway_;
  const std::uint16_t port_;
  // One socket for every request, as the router may answer each request more
  // than once and late: those answers are read and passed over here, never
  // taken for the next request's.
  UdpSocket socket_;
};

}  // namespace nubrik::platform
