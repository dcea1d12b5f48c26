// The NAT-PMP exchange against a scripted router on loopback: which of the
// datagrams that come back is taken for the answer, the retries, and what
// the router's answers come to in the port-mapping verdict.
#include <gtest/gtest.h>

#include <string>

#include "common/port_mapping_rules.h"
#include "platform/nat_pmp_client.h"
#include "platform/nat_pmp_port_mapper.h"
#include "platform/scripted_nat_pmp_router.h"

namespace nubrik::platform {
namespace {

using nubrik::testing::AddressReply;
using nubrik::testing::Bytes;
using nubrik::testing::MappingReply;
using nubrik::testing::ScriptedNatPmpRouter;
using Reply = ScriptedNatPmpRouter::Reply;
using Kind = MappingOutcome::Kind;

constexpr std::uint16_t kPort = 18080;

bool IsAddressRequest(const Bytes& request) { return request == BuildPublicAddressRequest(); }

TEST(NatPmpClient, PassesOverEverythingButTheAnswerToTheMappingRequest) {
  struct Case {
    const char* note;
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
         Bytes other = MappingReply(130, 0, kPort, 1111, 60);
         other[0] = 1;
         return other;
       }()}},
      {"a short answer", {Bytes{0, 130, 0, 0, 0, 0, 0, 1}}},
      {"the right form from another port of the router's host",
       {MappingReply(130, 0, kPort, 1111, 60), true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ScriptedNatPmpRouter router([&](const Bytes& request, int) -> std::vector<Reply> {
      if (IsAddressRequest(request)) return {{AddressReply(0, 11, 8, 0, 2)}};
      return {c.before, {MappingReply(130, 0, kPort, 40000, 1800)}};
    });
    NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
    ASSERT_TRUE(client.AskPublicAddress());
    const auto answer = client.AskTcpMapping(kPort, kPort, 3600);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, kNatPmpSuccess);
    EXPECT_EQ(answer->ExternalPort, 40000);
    EXPECT_EQ(answer->LifetimeSeconds, 1800u);
  }
}

TEST(NatPmpClient, ARemovalIsNotAnsweredByTheGrantOfAnEarlierRequest) {
  ScriptedNatPmpRouter router([](const Bytes&, int) -> std::vector<Reply> {
    return {{MappingReply(130, 0, kPort, kPort, 3600)}, {MappingReply(130, 0, kPort, 0, 0)}};
  });
  NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
  const auto answer = client.AskTcpMapping(kPort, 0, 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->LifetimeSeconds, 0u);
  EXPECT_EQ(answer->ExternalPort, 0);
}

TEST(NatPmpClient, PassesOverALateMappingAnswerWhenAskingTheAddress) {
  ScriptedNatPmpRouter router([](const Bytes&, int) -> std::vector<Reply> {
    return {{MappingReply(130, 0, kPort, 40000, 1800)}, {AddressReply(0, 198, 51, 100, 4)}};
  });
  NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
  const auto answer = client.AskPublicAddress();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ExternalAddress, "198.51.100.4");
}

TEST(NatPmpClient, SendsTheRequestAgainWhenTheFirstGetsNoAnswer) {
  ScriptedNatPmpRouter router([](const Bytes&, int index) -> std::vector<Reply> {
    if (index == 0) return {};
    return {{MappingReply(130, 0, kPort, kPort, 3600)}};
  });
  NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
  ASSERT_TRUE(client.AskTcpMapping(kPort, kPort, 3600));
  const auto requests = router.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], BuildTcpMappingRequest(kPort, kPort, 3600));
  EXPECT_EQ(requests[1], requests[0]);
}

TEST(NatPmpClient, ASilentRouterGivesNoAnswer) {
  ScriptedNatPmpRouter router([](const Bytes&, int) -> std::vector<Reply> { return {}; });
  NatPmpClient client(ScriptedNatPmpRouter::kAddress, router.Port());
  EXPECT_FALSE(client.AskPublicAddress());
  // Sent again within the wait, never only once.
  EXPECT_GE(router.Requests().size(), 2u);
}

// --- what the answers come to, through the port-mapping sequence

TEST(NatPmpPortMapper, ALateAddressAnswerIsNotTakenForTheMapping) {
  ScriptedNatPmpRouter router([](const Bytes& request, int) -> std::vector<Reply> {
    if (IsAddressRequest(request)) return {{AddressReply(0, 11, 8, 0, 2)}};
    if (request == BuildTcpMappingRequest(kPort, 0, 0))
      return {{MappingReply(130, 0, kPort, 0, 0)}};
    // The second answer to the address request comes first.
    return {{AddressReply(0, 11, 8, 0, 2)}, {MappingReply(130, 0, kPort, kPort, 3600)}};
  });
  NatPmpPortMapper mapper(ScriptedNatPmpRouter::kAddress, router.Port());
  const MappingOutcome outcome = MapListeningPort(mapper, kPort);
  ASSERT_EQ(outcome.Result, Kind::kMapped);
  EXPECT_EQ(outcome.Made.ExternalPort, kPort);
  EXPECT_EQ(outcome.Made.LeaseSeconds, 3600u);
  const PortMappingReport report = ReportPortMapping(outcome, "11.8.0.2", kPort);
  EXPECT_EQ(report.Line, "ポート転送: OK NAT-PMP 11.8.0.2:18080 -> 127.0.0.1:18080");
  EXPECT_EQ(report.LinkPort, kPort);

  // Removed at the end with a lifetime of 0.
  EXPECT_TRUE(mapper.RemoveMapping(outcome.Made));
  EXPECT_EQ(router.Requests().back(), BuildTcpMappingRequest(kPort, 0, 0));
}

TEST(NatPmpPortMapper, TheRoutersAnswerToTheAddressRequestIsARouter) {
  struct Case {
    const char* note;
    Bytes answer;
    const char* line;
  };
  const Case cases[] = {
      // A second NAT (the carrier's) outside a NAT-PMP router: it has no
      // public address, and says so.
      {"network failure", AddressReply(3, 0, 0, 0, 0),
       "ポート転送: NG 二重NAT: ルーターはインターネット側に未接続と答え、外側のアドレスを持って"
       "いません (外から見たアドレス 203.0.113.7)"},
      {"network failure, header only", Bytes{0, 128, 0, 3, 0, 0, 0, 9},
       "ポート転送: NG 二重NAT: ルーターはインターネット側に未接続と答え、外側のアドレスを持って"
       "いません (外から見たアドレス 203.0.113.7)"},
      {"a shared address", AddressReply(0, 100, 64, 0, 1),
       "ポート転送: NG 二重NAT: ルーターの外側のアドレス 100.64.0.1 はプライベートか共有のアドレス"
       "です (外から見たアドレス 203.0.113.7)"},
      // NAT-PMP turned off: the mapping request gets the router's refusal.
      {"not authorized", AddressReply(2, 0, 0, 0, 0),
       "ポート転送: NG ルーターが断りました: NAT-PMP 2 Not Authorized/Refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::uint16_t result = static_cast<std::uint16_t>((c.answer[2] << 8) | c.answer[3]);
    ScriptedNatPmpRouter router([&](const Bytes& request, int) -> std::vector<Reply> {
      if (IsAddressRequest(request)) return {{c.answer}};
      return {{MappingReply(130, result, kPort, 0, 0)}};
    });
    NatPmpPortMapper mapper(ScriptedNatPmpRouter::kAddress, router.Port());
    const MappingOutcome outcome = MapListeningPort(mapper, kPort);
    EXPECT_NE(outcome.Result, Kind::kNoRouter);
    EXPECT_EQ(outcome.Router.Protocol, MappingProtocol::kNatPmp);
    EXPECT_EQ(outcome.Router.InternalAddress, "127.0.0.1");
    const PortMappingReport report = ReportPortMapping(outcome, "203.0.113.7", kPort);
    EXPECT_EQ(report.Line, c.line);
    EXPECT_FALSE(report.Works);
    EXPECT_EQ(report.LinkPort, kPort);
  }
}

TEST(NatPmpPortMapper, ARefusedMappingCarriesTheRoutersReason) {
  struct Case {
    std::uint16_t result;
    const char* reason;
  };
  const Case cases[] = {
      {2, "NAT-PMP 2 Not Authorized/Refused"}, {3, "NAT-PMP 3 Network Failure"},
      {4, "NAT-PMP 4 Out of resources"},       {5, "NAT-PMP 5 Unsupported opcode"},
      {77, "NAT-PMP 77 Unknown Result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ScriptedNatPmpRouter router([&](const Bytes&, int) -> std::vector<Reply> {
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

TEST(NatPmpPortMapper, NoGatewayNoRouter) {
  NatPmpPortMapper mapper("");
  EXPECT_FALSE(mapper.FindRouter(0));
  EXPECT_FALSE(mapper.RemoveMapping(MappingRequest{}));
}

}  // namespace
}  // namespace nubrik::platform
