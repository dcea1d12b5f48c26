// What a NAT-PMP router's answers come to in the port-mapping verdict, with
// the program's own NAT-PMP client against a scripted router on loopback.
#include <gtest/gtest.h>

#include "platform/nat_pmp_port_mapper.h"
#include "reach/port_mapping_rules.h"
#include "support/scripted_nat_pmp_router.h"

namespace nubrik {
namespace {

using nubrik::testing::AddressReply;
using nubrik::testing::Bytes;
using nubrik::testing::MappingReply;
using nubrik::testing::ScriptedNatPmpRouter;
using platform::BuildPublicAddressRequest;
using platform::BuildTcpMappingRequest;
using platform::MappingProtocol;
using platform::NatPmpPortMapper;
using Reply = ScriptedNatPmpRouter::Reply;
using Kind = MappingOutcome::Kind;

constexpr std::uint16_t kPort = 18080;

bool IsAddressRequest(const Bytes& request) { return request == BuildPublicAddressRequest(); }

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

}  // namespace
}  // namespace nubrik
