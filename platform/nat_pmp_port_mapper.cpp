#include "platform/nat_pmp_port_mapper.h"

#include "platform/udp_socket.h"

namespace nubrik::platform {

NatPmpPortMapper::NatPmpPortMapper(std::string gateway, std::uint16_t port)
    : client_(std::move(gateway), port) {}

std::optional<Router> NatPmpPortMapper::FindRouter(int) {
  const std::optional<NatPmpAddressAnswer> answer = client_.AskPublicAddress();
  if (!answer) return std::nullopt;
  Router router;
  router.Protocol = MappingProtocol::kNatPmp;
  router.ExternalAddress = answer->ExternalAddress;
  // The router has no public address: another NAT (the carrier's) stands
  // outside it, or its internet side is down; no mapping on it can help.
  router.Disconnected = answer->Result == kNatPmpNetworkFailure;
  // Other refusals leave the router's own word to the mapping request.
  router.InternalAddress = LocalIPv4AddressTowards(client_.Gateway());
  return router;
}

std::optional<ExistingMapping> NatPmpPortMapper::MappingAt(std::uint16_t) { return std::nullopt; }

MappingAnswer NatPmpPortMapper::AddMapping(const MappingRequest& request) {
  MappingAnswer answer;
  const std::optional<NatPmpMappingAnswer> reply =
      client_.AskTcpMapping(request.InternalPort, request.ExternalPort, request.LeaseSeconds);
  if (!reply) {
    answer.Status = MappingStatus::kNoAnswer;
    return answer;
  }
  if (reply->Result != kNatPmpSuccess) {
    answer.Status = MappingStatus::kRefused;
    answer.Reason = "NAT-PMP " + NatPmpResultText(reply->Result);
    return answer;
  }
  answer.Status = MappingStatus::kMapped;
  answer.ExternalPort = reply->ExternalPort;
  answer.LeaseSeconds = reply->LifetimeSeconds;
  // The mapping's answer does not carry the router's public address, and a
  // reconnect changes it: it is asked for at every mapping and renewal, for
  // the links that carry it. Left empty when the router does not say.
  if (const std::optional<NatPmpAddressAnswer> address = client_.AskPublicAddress();
      address && address->Result == kNatPmpSuccess) {
    answer.ExternalAddress = address->ExternalAddress;
  }
  return answer;
}

MappingAnswer NatPmpPortMapper::AddMappingAnyPort(const MappingRequest&) {
  MappingAnswer answer;
  answer.Status = MappingStatus::kNotOffered;
  return answer;
}

bool NatPmpPortMapper::RemoveMapping(const MappingRequest& made) {
  // A removal suggests no external port.
  const std::optional<NatPmpMappingAnswer> reply = client_.AskTcpMapping(made.InternalPort, 0, 0);
  return reply && reply->Result == kNatPmpSuccess;
}

}  // namespace nubrik::platform
