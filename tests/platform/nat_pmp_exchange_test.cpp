// The NAT-PMP exchange against a scripted router on loopback: which of the
// datagrams that come back is taken for the answer, the retries, and the
// router's refusals in its own words.
#include <gtest/gtest.h>

#include <string>

#include "platform/nat_pmp_client.h"
#include "platform/nat_pmp_port_mapper.h"
#include "support/scripted_nat_pmp_router.h"

namespace nubrik::platform {
namespace {

using nubrik::testing::AddressReply;
using nubrik::testing::Bytes;
using nubrik::testing::MappingReply;
using nubrik::testing::ScriptedNatPmpRouter;
using Reply = ScriptedNatPmpRouter::Reply;

// The number travels only inside the messages: the client talks to the router on router.Port(),
// and no test listens here. As both internal and suggested external port it lets a grant of
// another external port, such as 40000, stand out.
constexpr std::uint16_t kPort = 18080;

// Compares the whole datagram, so a script can answer the address request one way and take
// whatever else arrives for a mapping request.
bool IsAddressRequest(const Bytes& request) { return request == BuildPublicAddressRequest(); }

TEST(NatPmpClient, PassesOverEverythingButTheAnswerToTheMappingRequest) {
  struct Case {
    const char* note;
    // Sent ahead of the right answer to the mapping request, so the client meets it first and has
    // to go on waiting.
    Reply before;
  };
  const Case cases[] = {
      // A router slower than the first retry answers the address request
      // twice; the second answer arrives during the mapping request.
      {"a late answer to the public-address request", {AddressReply(0, 11, 8, 0, 2)}},
      {"a late refusal of the public-address request", {AddressReply(3, 0, 0, 0, 0)}},
      {"the answer to a UDP mapping", {MappingReply(129, 0, kPort, 1111, 60)}},
      {"an answer about another internal port", {MappingReply(130, 0, kPort + 1, 1111, 60)}},
      {"a refusal about another internal port", {MappingReply(130, 2, kPort + 1, 0, 0)}},
      {"another version", {[] {
         // Byte 0 holds the version. The rest is a well-formed grant for kPort, so nothing but the
         // version can make the client pass it over.
         Bytes other = MappingReply(130, 0, kPort, 1111, 60);
         other[0] = 1;
         return other;
       }()}},
      {"a short answer", {Bytes{0, 130, 0, 0, 0, 0, 0, 1}}},
      {"the right form from another port of the router's host",
       {MappingReply(130, 0, kPort, 1111, 60), true}},
  };
  // A new router and client for each case, so no datagram left over from one case can reach the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ScriptedNatPmpRouter router([&](const Bytes& request, int) -> std::vector<Reply> {
      // The address request is answered properly, so the address replies in the table reach the
      // client as duplicates of an exchange already finished.
      if (IsAddressRequest(request)) return {{AddressReply(0, 11, 8, 0, 2)}};
      // Order matters: the wrong datagram goes first. The mapping decoys carry external port 1111
      // and lifetime 60 where they grant something, so the 40000 and 1800 expected below can come
      // only from the second reply.
      return {c.before, {MappingReply(130, 0, kPort, 40000, 1800)}};
    });
    NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
    ASSERT_TRUE(client.AskPublicAddress());
    const auto answer = client.AskTcpMapping(kPort, kPort, 3600);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, kNatPmpSuccess);
    // The client asked for 18080 and 3600 seconds. What the router granted is what counts, so
    // neither value may be echoed from the request.
    EXPECT_EQ(answer->ExternalPort, 40000);
    EXPECT_EQ(answer->LifetimeSeconds, 1800u);
  }
}

TEST(NatPmpClient, ARemovalIsNotAnsweredByTheGrantOfAnEarlierRequest) {
  ScriptedNatPmpRouter router([](const Bytes&, int) -> std::vector<Reply> {
    // Both replies have the same opcode, result and internal port. Only the lifetime and the
    // external port tell them apart: the grant's 3600 seconds cannot answer a request for lifetime
    // 0, so the client has to read on to the second.
    return {{MappingReply(130, 0, kPort, kPort, 3600)}, {MappingReply(130, 0, kPort, 0, 0)}};
  });
  NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
  // External port 0 and lifetime 0 make this a removal of the mapping for the internal port.
  const auto answer = client.AskTcpMapping(kPort, 0, 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->LifetimeSeconds, 0u);
  EXPECT_EQ(answer->ExternalPort, 0);
}

TEST(NatPmpClient, PassesOverALateMappingAnswerWhenAskingTheAddress) {
  ScriptedNatPmpRouter router([](const Bytes&, int) -> std::vector<Reply> {
    // The reverse of the first test: a mapping answer left over from before must not end the wait
    // for the address, and its bytes must not be read as one.
    return {{MappingReply(130, 0, kPort, 40000, 1800)}, {AddressReply(0, 198, 51, 100, 4)}};
  });
  NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
  const auto answer = client.AskPublicAddress();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ExternalAddress, "198.51.100.4");
}

TEST(NatPmpClient, SendsTheRequestAgainWhenTheFirstGetsNoAnswer) {
  ScriptedNatPmpRouter router([](const Bytes&, int index) -> std::vector<Reply> {
    // The index counts the requests from 0, so only the first goes unanswered and the call can
    // succeed only through a repeat.
    if (index == 0) return {};
    return {{MappingReply(130, 0, kPort, kPort, 3600)}};
  });
  NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
  ASSERT_TRUE(client.AskTcpMapping(kPort, kPort, 3600));
  const auto requests = router.Requests();
  // At least two rather than exactly two, since a further repeat may go out before the answer is
  // read. The check must also stop the test here, because the lines below index the first two
  // requests.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], BuildTcpMappingRequest(kPort, kPort, 3600));
  EXPECT_EQ(requests[1], requests[0]);
}

TEST(NatPmpClient, ASilentRouterGivesNoAnswer) {
  // With no reply at all, the client has to end the wait by itself and return an empty answer.
  ScriptedNatPmpRouter router([](const Bytes&, int) -> std::vector<Reply> { return {}; });
  NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
  EXPECT_FALSE(client.AskPublicAddress());
  // Sent again within the wait, never only once.
  EXPECT_GE(router.Requests().size(), 2u);
}

TEST(NatPmpPortMapper, ARefusedMappingCarriesTheRoutersReason) {
  struct Case {
    std::uint16_t result;
    const char* reason;
  };
  // A result code without a name of its own, here 77, still keeps its number in the text, so the
  // reason never hides what the router sent.
  const Case cases[] = {
      {2, "NAT-PMP 2 Not Authorized/Refused"}, {3, "NAT-PMP 3 Network Failure"},
      {4, "NAT-PMP 4 Out of resources"},       {5, "NAT-PMP 5 Unsupported opcode"},
      {77, "NAT-PMP 77 Unknown Result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ScriptedNatPmpRouter router([&](const Bytes&, int) -> std::vector<Reply> {
      // The same refusal answers whatever is asked. Its external port and lifetime are 0, the form
      // of a removal's answer too, so the removal below can fail only because of the result code.
      return {{MappingReply(130, c.result, kPort, 0, 0)}};
    });
    NatPmpPortMapper mapper(ScriptedNatPmpRouter::kAddress, router.Port());
    MappingRequest request;
    request.InternalPort = kPort;
    request.ExternalPort = kPort;
    request.LeaseSeconds = 3600;
    const MappingAnswer answer = mapper.AddMapping(request);
    EXPECT_EQ(answer.Status, MappingStatus::kRefused);
    EXPECT_EQ(answer.Reason, c.reason);
    EXPECT_FALSE(mapper.RemoveMapping(request));
  }
}

TEST(NatPmpPortMapper, AMappingCarriesThePublicAddressTheRouterTellsNow) {
  struct Case {
    const char* note;
    Bytes addressReply;  // empty: the address request goes unanswered
    const char* expected;
  };
  const Case cases[] = {
      {"the address as it is now", AddressReply(0, 198, 51, 100, 9), "198.51.100.9"},
      {"a router without a public address", AddressReply(3, 0, 0, 0, 0), ""},
      {"a router that does not say", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ScriptedNatPmpRouter router([&](const Bytes& request, int) -> std::vector<Reply> {
      if (IsAddressRequest(request)) {
        // An empty reply in the table stands for silence, not for an empty datagram. The mapping
        // request is still granted below.
        if (c.addressReply.empty()) return {};
        return {{c.addressReply}};
      }
      return {{MappingReply(130, 0, kPort, kPort, 3600)}};
    });
    NatPmpPortMapper mapper(ScriptedNatPmpRouter::kAddress, router.Port());
    MappingRequest request;
    request.InternalPort = kPort;
    request.ExternalPort = kPort;
    request.LeaseSeconds = 3600;
    const MappingAnswer answer = mapper.AddMapping(request);
    // Mapped in all three cases: a refused or missing address leaves the mapping standing and only
    // empties ExternalAddress.
    EXPECT_EQ(answer.Status, MappingStatus::kMapped);
    EXPECT_EQ(answer.ExternalPort, kPort);
    // A refusal (result 3) and silence end in the same empty text, so a caller cannot tell them
    // apart by this field.
    EXPECT_EQ(answer.ExternalAddress, c.expected);
  }
}

TEST(NatPmpPortMapper, NoGatewayNoRouter) {
  // An empty router address means there is nobody to ask. Both calls then have to report failure,
  // and no scripted router is started that could answer them.
  NatPmpPortMapper mapper("");
  EXPECT_FALSE(mapper.FindRouter(0));
  EXPECT_FALSE(mapper.RemoveMapping(MappingRequest{}));
}

}  // namespace
}  // namespace nubrik::platform
