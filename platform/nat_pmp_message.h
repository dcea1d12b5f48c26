// NAT-PMP's wire form (RFC 6886): the two requests this program sends to
// the router (its public address; a TCP mapping) and the answers to them.
// Every field is in network byte order. Pure functions, so that a table of
// answers, good and bad, can be checked without a router.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubrik::platform {

// The router listens on this UDP port of its LAN address.
inline constexpr std::uint16_t kNatPmpPort = 5351;

inline constexpr std::uint8_t kNatPmpVersion = 0;
inline constexpr std::uint8_t kNatPmpPublicAddressOp = 0;
inline constexpr std::uint8_t kNatPmpTcpMappingOp = 2;
// An answer carries the request's opcode plus this.
inline constexpr std::uint8_t kNatPmpAnswerBit = 128;

// The router's result codes.
enum NatPmpResult : std::uint16_t {
  kNatPmpSuccess = 0,
  kNatPmpUnsupportedVersion = 1,
  kNatPmpNotAuthorized = 2,
  // The router has no public address itself (its internet side is down, or
  // has not been given one).
  kNatPmpNetworkFailure = 3,
  kNatPmpOutOfResources = 4,
  kNatPmpUnsupportedOpcode = 5,
};

struct NatPmpAddressAnswer {
  std::uint16_t Result = kNatPmpSuccess;
  std::uint32_t Epoch = 0;
  // Dotted decimal; empty unless Result is kNatPmpSuccess.
  std::string ExternalAddress;
};

struct NatPmpMappingAnswer {
  std::uint16_t Result = kNatPmpSuccess;
  std::uint32_t Epoch = 0;
  std::uint16_t InternalPort = 0;
  // Meaningful only with kNatPmpSuccess: the port the router chose and the
  // lease it granted (both 0 for a removal).
  std::uint16_t ExternalPort = 0;
  std::uint32_t LifetimeSeconds = 0;
};

std::vector<std::uint8_t> BuildPublicAddressRequest();
// A lifetime of 0 removes the mapping of `internalPort` (the suggested
// external port must then be 0).
std::vector<std::uint8_t> BuildTcpMappingRequest(std::uint16_t internalPort,
                                                 std::uint16_t suggestedExternalPort,
                                                 std::uint32_t lifetimeSeconds);

// The answer to the public-address request, or nothing when `data` is
// something else: another version or opcode, or too short. An error answer
// may stop after the epoch; a successful one carries the address.
std::optional<NatPmpAddressAnswer> ParsePublicAddressAnswer(const std::uint8_t* data,
                                                            std::size_t size);
// The answer to a TCP mapping request for `internalPort`, or nothing when
// `data` is something else: another version or opcode (among them an answer
// to the public-address request that came late), too short, or an answer
// about another internal port.
std::optional<NatPmpMappingAnswer> ParseTcpMappingAnswer(const std::uint8_t* data, std::size_t size,
                                                         std::uint16_t internalPort);

// "3 Network Failure": the code and its name, as the user is shown it.
std::string NatPmpResultText(std::uint16_t result);

}  // namespace nubrik::platform
