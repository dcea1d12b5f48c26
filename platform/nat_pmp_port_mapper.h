// Port mapping through NAT-PMP, with this program's own client
// (nat_pmp_client.h): what the router's answers mean as a Router and a
// MappingAnswer. Portable: the POSIX back end turns to it when no UPnP IGD
// answers, with the gateway of the default route.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/nat_pmp_client.h"
#include "platform/port_mapper.h"

namespace nubrik::platform {

class NatPmpPortMapper final : public PortMapper {
 public:
  // `gateway`: the router's address (empty: there is none to ask); `port`:
  // its NAT-PMP port.
  explicit NatPmpPortMapper(std::string gateway, std::uint16_t port = kNatPmpPort);

  // Asks the router for its public address, within kNatPmpWait (`waitMs`
  // is discovery's, which NAT-PMP has none of). Any answer is a router: one
  // that says it has no public address itself is reported Disconnected.
  std::optional<Router> FindRouter(int waitMs) override;
  // NAT-PMP cannot tell: nothing.
  std::optional<ExistingMapping> MappingAt(std::uint16_t externalPort) override;
  // Once mapped, the router's public address is asked for too (the mapping's
  // answer does not carry it) and put in the answer's ExternalAddress.
  MappingAnswer AddMapping(const MappingRequest& request) override;
  // kNotOffered: a NAT-PMP mapping request already lets the router choose
  // (AddMapping's answer names the port it gave), and asking again would
  // only be refused again.
  MappingAnswer AddMappingAnyPort(const MappingRequest& request) override;
  // A request with a lifetime of 0 for the mapping's internal port.
  bool RemoveMapping(const MappingRequest& made) override;

 private:
  NatPmpClient client_;
};

}  // namespace nubrik::platform
