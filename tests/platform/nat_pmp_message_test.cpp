// NAT-PMP's wire form: the requests byte for byte, and which answers are
// taken for the answer asked for.
#include <gtest/gtest.h>

#include <optional>

#include "platform/nat_pmp_message.h"
#include "support/scripted_nat_pmp_router.h"

namespace nubrik::platform {
namespace {

using nubrik::testing::AddressReply;
using nubrik::testing::Bytes;
using nubrik::testing::MappingReply;

// Works on its own copy, so the shared good datagram stays whole for the other cases. The size
// must be below the current length: resize would otherwise pad with zeros instead of cutting.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The version is byte 0, so the datagram must not be empty. The copy differs from its source in
// that byte alone.
Bytes WithVersion(Bytes bytes, std::uint8_t version) {
  bytes[0] = version;
  return bytes;
}

TEST(NatPmpMessage, RequestsAreWrittenInNetworkByteOrder) {
  EXPECT_EQ(BuildPublicAddressRequest(), (Bytes{0, 0}));
  // 8080 is 0x1F90, 8081 is 0x1F91 and 3600 is 0x0E10, each with the high byte first. Two
  // different ports show that the internal one comes before the external one; equal ports would
  // hide a swap.
  EXPECT_EQ(BuildTcpMappingRequest(8080, 8081, 3600),
            (Bytes{0, 2, 0, 0, 0x1F, 0x90, 0x1F, 0x91, 0x00, 0x00, 0x0E, 0x10}));
  // A removal: lifetime 0, no external port suggested.
  EXPECT_EQ(BuildTcpMappingRequest(65535, 0, 0), (Bytes{0, 2, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST(NatPmpMessage, OnlyTheAnswerToTheTcpMappingOfOurPortIsTakenForIt) {
  struct Case {
    const char* note;
    Bytes datagram;
    // Without a value the datagram has to be passed over. A refusal does have a value: it is an
    // answer to our request, only with a result other than 0.
    std::optional<NatPmpMappingAnswer> expected;
  };
  // Opcode 130 is the TCP mapping request's 2 plus 128, the mark of an answer. The whole datagram
  // is 16 bytes, and the helper fills in the epoch 4242 expected throughout the table.
  const Bytes good = MappingReply(130, 0, 8080, 40000, 1800);
  const Case cases[] = {
      {"granted", good, NatPmpMappingAnswer{0, 4242, 8080, 40000, 1800}},
      {"removed", MappingReply(130, 0, 8080, 0, 0), NatPmpMappingAnswer{0, 4242, 8080, 0, 0}},
      {"refused", MappingReply(130, 2, 8080, 0, 0), NatPmpMappingAnswer{2, 4242, 8080, 0, 0}},
      {"network failure", MappingReply(130, 3, 8080, 0, 0),
       NatPmpMappingAnswer{3, 4242, 8080, 0, 0}},
      {"out of resources", MappingReply(130, 4, 8080, 0, 0),
       NatPmpMappingAnswer{4, 4242, 8080, 0, 0}},
      {"a larger datagram",
       [&] {
         Bytes longer = good;
         // Four zero bytes follow the 16 that carry the answer. They must neither cause a
         // rejection nor change a field.
         longer.resize(20);
         return longer;
       }(),
       NatPmpMappingAnswer{0, 4242, 8080, 40000, 1800}},
      // A router slower than the first retry answers the address request
      // twice; the second answer may arrive during the mapping request.
      {"the answer to the public-address request", AddressReply(0, 11, 8, 0, 2), std::nullopt},
      {"the answer to a UDP mapping", MappingReply(129, 0, 8080, 40000, 1800), std::nullopt},
      {"a request, not an answer", MappingReply(2, 0, 8080, 40000, 1800), std::nullopt},
      {"another version", WithVersion(good, 1), std::nullopt},
      {"about another internal port", MappingReply(130, 0, 8081, 40000, 1800), std::nullopt},
      {"a refusal about another internal port", MappingReply(130, 2, 8081, 0, 0), std::nullopt},
      {"cut before the lifetime's last byte", Cut(good, 15), std::nullopt},
      {"only the header: the port cannot be told", Cut(MappingReply(130, 1, 8080, 0, 0), 8),
       std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The last argument is the internal port asked about, so the replies for 8081 are turned away.
    // For the empty case the data pointer may be null, so the size has to be checked before a byte
    // is read.
    const auto answer = ParseTcpMappingAnswer(c.datagram.data(), c.datagram.size(), 8080);
    // Has to be fatal: if only one side had a value, the field checks below would read an empty
    // optional.
    ASSERT_EQ(answer.has_value(), c.expected.has_value());
    // Both sides are empty here, which is the expected outcome for a datagram passed over, so
    // there are no fields to compare.
    if (!answer) continue;
    EXPECT_EQ(answer->Result, c.expected->Result);
    EXPECT_EQ(answer->Epoch, c.expected->Epoch);
    EXPECT_EQ(answer->InternalPort, c.expected->InternalPort);
    EXPECT_EQ(answer->ExternalPort, c.expected->ExternalPort);
    EXPECT_EQ(answer->LifetimeSeconds, c.expected->LifetimeSeconds);
  }
}

TEST(NatPmpMessage, OnlyTheAnswerToThePublicAddressRequestIsTakenForIt) {
  struct Case {
    const char* note;
    Bytes datagram;
    std::optional<NatPmpAddressAnswer> expected;
  };
  // The datagram is 12 bytes: 8 of header, then one for each part of the address. Cutting it to 11
  // therefore loses the final 7.
  const Bytes good = AddressReply(0, 203, 0, 113, 7);
  const Case cases[] = {
      {"an address", good, NatPmpAddressAnswer{0, 4242, "203.0.113.7"}},
      {"a shared address", AddressReply(0, 100, 64, 0, 255),
       NatPmpAddressAnswer{0, 4242, "100.64.0.255"}},
      // No public address on the router: the address field means nothing,
      // and may be left out.
      {"network failure", AddressReply(3, 0, 0, 0, 0), NatPmpAddressAnswer{3, 4242, ""}},
      {"network failure, header only", Cut(AddressReply(3, 9, 9, 9, 9), 8),
       NatPmpAddressAnswer{3, 4242, ""}},
      {"not authorized", AddressReply(2, 1, 2, 3, 4), NatPmpAddressAnswer{2, 4242, ""}},
      {"success without the address", Cut(good, 11), std::nullopt},
      {"shorter than the header", Cut(AddressReply(3, 0, 0, 0, 0), 7), std::nullopt},
      {"another version", WithVersion(good, 2), std::nullopt},
      {"the answer to a mapping", MappingReply(130, 0, 8080, 40000, 1800), std::nullopt},
      {"a request, not an answer", Bytes{0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // No port is passed, unlike for a mapping: an address answer names nothing from the request,
    // so version, opcode and length are all there is to judge it by.
    const auto answer = ParsePublicAddressAnswer(c.datagram.data(), c.datagram.size());
    ASSERT_EQ(answer.has_value(), c.expected.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->Result, c.expected->Result);
    EXPECT_EQ(answer->Epoch, c.expected->Epoch);
    EXPECT_EQ(answer->ExternalAddress, c.expected->ExternalAddress);
  }
}

}  // namespace
}  // namespace nubrik::platform
