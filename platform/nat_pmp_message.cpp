/*
 * Turns NAT-PMP requests into bytes and router datagrams into answer structs, without sockets or
 * shared state. Both parsers first go through IsAnswerTo, which guarantees the eight header bytes,
 * and check the full size before touching anything beyond them. The read helpers do no bounds
 * checks of their own, so that order must hold.
 */
#include "platform/nat_pmp_message.h"

namespace nubrik::platform {
namespace {

constexpr std::size_t kHeaderSize = 8;  // version, opcode, result, epoch
constexpr std::size_t kAddressAnswerSize = 12;
constexpr std::size_t kMappingAnswerSize = 16;

// High byte first: 0x14 0xE7 gives 5351.
std::uint16_t Read16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

std::uint32_t Read32(const std::uint8_t* at) {
  // Each byte is widened before the shift; otherwise it would be promoted to signed int, and a
  // first byte of 128 or more would reach the sign bit.
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

void Append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// The high half goes first, so 7200 becomes 00 00 1C 20.
void Append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Append16(out, static_cast<std::uint16_t>(value >> 16));
  Append16(out, static_cast<std::uint16_t>(value));
}

bool IsAnswerTo(const std::uint8_t* data, std::size_t size, std::uint8_t op) {
  // The size test comes first, so a short datagram is rejected before its bytes are read. The
  // answer to opcode 2 must carry 130.
  return size >= kHeaderSize && data[0] == kNatPmpVersion && data[1] == kNatPmpAnswerBit + op;
}

}  // namespace

std::vector<std::uint8_t> BuildPublicAddressRequest() {
  return {kNatPmpVersion, kNatPmpPublicAddressOp};
}

std::vector<std::uint8_t> BuildTcpMappingRequest(std::uint16_t internalPort,
                                                 std::uint16_t suggestedExternalPort,
                                                 std::uint32_t lifetimeSeconds) {
  // The request comes to 12 bytes: these four, two ports of two bytes each and a four-byte
  // lifetime.
  std::vector<std::uint8_t> out{kNatPmpVersion, kNatPmpTcpMappingOp, 0, 0};  // two reserved
  Append16(out, internalPort);
  Append16(out, suggestedExternalPort);
  Append32(out, lifetimeSeconds);
  return out;
}

std::optional<NatPmpAddressAnswer> ParsePublicAddressAnswer(const std::uint8_t* data,
                                                            std::size_t size) {
  if (!IsAnswerTo(data, size, kNatPmpPublicAddressOp)) return std::nullopt;
  NatPmpAddressAnswer answer;
  answer.Result = Read16(data + 2);
  answer.Epoch = Read32(data + 4);
  // This return must precede the 12-byte check, because a refusal may be only eight bytes long and
  // would otherwise count as no answer.
  if (answer.Result != kNatPmpSuccess) return answer;
  if (size < kAddressAnswerSize) return std::nullopt;
  const std::uint8_t* address = data + 8;
  answer.ExternalAddress = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                           std::to_string(address[2]) + "." + std::to_string(address[3]);
  return answer;
}

std::optional<NatPmpMappingAnswer> ParseTcpMappingAnswer(const std::uint8_t* data, std::size_t size,
                                                         std::uint16_t internalPort) {
  // Even an error answer must name the internal port: without it, it could
  // be about another mapping.
  if (!IsAnswerTo(data, size, kNatPmpTcpMappingOp) || size < kMappingAnswerSize) {
    return std::nullopt;
  }
  NatPmpMappingAnswer answer;
  answer.Result = Read16(data + 2);
  answer.Epoch = Read32(data + 4);
  answer.InternalPort = Read16(data + 8);
  // Bytes 8 and 9 tell which mapping is meant, so a mismatch drops the datagram, whatever its
  // result code. The fields below are filled in for refusals too, so callers look at Result before
  // using them.
  if (answer.InternalPort != internalPort) return std::nullopt;
  answer.ExternalPort = Read16(data + 10);
  answer.LifetimeSeconds = Read32(data + 12);
  return answer;
}

std::string NatPmpResultText(std::uint16_t result) {
  // A code outside the switch keeps this name, and its number still shows: 9 gives "9 Unknown
  // Result".
  const char* name = "Unknown Result";
  switch (result) {
    case kNatPmpSuccess:
      name = "Success";
      break;
    case kNatPmpUnsupportedVersion:
      name = "Unsupported Version";
      break;
    case kNatPmpNotAuthorized:
      name = "Not Authorized/Refused";
      break;
    case kNatPmpNetworkFailure:
      name = "Network Failure";
      break;
    case kNatPmpOutOfResources:
      name = "Out of resources";
      break;
    case kNatPmpUnsupportedOpcode:
      name = "Unsupported opcode";
      break;
  }
  return std::to_string(result) + " " + name;
}

}  // namespace nubrik::platform
