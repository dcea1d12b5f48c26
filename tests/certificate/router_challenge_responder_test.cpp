// The CA's checks answered through the router: the temporary mapping of
// port 80 or 443 lives exactly as long as the check.
#include "certificate/router_challenge_responder.h"

#include <gtest/gtest.h>

#include "support/fake_router.h"

namespace nubrik {
namespace {

using acme::ChallengeKind;

const acme::Identifier kAddress{acme::Identifier::Kind::kIp, "198.51.100.4"};

TEST(RouterChallengeResponder, MapsThePortForTheCheckAndRemovesItAfter) {
  struct Case {
    const char* name;
    ChallengeKind kind;
    std::uint16_t outside;
  };
  const Case cases[] = {
      {"http-01 through port 80", ChallengeKind::kHttp01, 80},
      {"tls-alpn-01 through port 443", ChallengeKind::kTlsAlpn01, 443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRouter router;
    http::ChallengeBoard board;
    RouterChallengeResponder responder(board, 8080, true);
    ASSERT_TRUE(responder.Publish(c.kind, kAddress, "tok", "tok.thumb"));
    const std::optional<platform::ExistingMapping> mapped = router.At(c.outside);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->InternalPort, 8080);
    EXPECT_EQ(mapped->InternalAddress, "192.168.1.20");
    EXPECT_EQ(router.Added().back().LeaseSeconds, 600u);
    EXPECT_EQ(board.AnswerFor("/.well-known/acme-challenge/tok").has_value(),
              c.kind == ChallengeKind::kHttp01);
    EXPECT_EQ(board.AlpnChallengeCertificate().has_value(), c.kind == ChallengeKind::kTlsAlpn01);
    responder.Withdraw(c.kind, "tok");
    EXPECT_EQ(router.MappingCount(), 0u);
    EXPECT_FALSE(board.AnswerFor("/.well-known/acme-challenge/tok"));
    EXPECT_FALSE(board.AlpnChallengeCertificate());
  }
}

TEST(RouterChallengeResponder, APortTheRouterWillNotGiveIsNoAnswer) {
  {
    SCOPED_TRACE("port 80 outside the router's set");
    testing::FakeRouter router;
    router.PortSet = {{443, 443}};
    http::ChallengeBoard board;
    RouterChallengeResponder responder(board, 8080, true);
    EXPECT_FALSE(responder.Publish(ChallengeKind::kHttp01, kAddress, "tok", "tok.thumb"));
    EXPECT_FALSE(board.AnswerFor("/.well-known/acme-challenge/tok"));
    EXPECT_TRUE(responder.Publish(ChallengeKind::kTlsAlpn01, kAddress, "tok", "tok.thumb"));
  }
  {
    SCOPED_TRACE("the router gives another outside port (NAT-PMP)");
    testing::FakeRouter router;
    router.AssignedPort = 40080;
    http::ChallengeBoard board;
    RouterChallengeResponder responder(board, 8080, true);
    EXPECT_FALSE(responder.Publish(ChallengeKind::kHttp01, kAddress, "tok", "tok.thumb"));
    EXPECT_EQ(router.MappingCount(), 0u);
  }
  {
    SCOPED_TRACE("only permanent leases: asked again with 0, removed all the same");
    testing::FakeRouter router;
    router.OnlyPermanentLeases = true;
    http::ChallengeBoard board;
    {
      RouterChallengeResponder responder(board, 8080, true);
      EXPECT_TRUE(responder.Publish(ChallengeKind::kHttp01, kAddress, "tok", "tok.thumb"));
      EXPECT_EQ(router.MappingCount(), 1u);
    }
    // The order ended without Withdraw: the responder's end removes it.
    EXPECT_EQ(router.MappingCount(), 0u);
  }
  {
    SCOPED_TRACE("no router");
    testing::FakeRouter router;
    router.Found = std::nullopt;
    http::ChallengeBoard board;
    RouterChallengeResponder responder(board, 8080, true);
    EXPECT_FALSE(responder.Publish(ChallengeKind::kHttp01, kAddress, "tok", "tok.thumb"));
  }
}

TEST(RouterChallengeResponder, TheListeningPortItselfNeedsNoMapping) {
  testing::FakeRouter router;
  http::ChallengeBoard board;
  RouterChallengeResponder responder(board, 80, false);
  EXPECT_TRUE(responder.Publish(ChallengeKind::kHttp01,
                                {acme::Identifier::Kind::kIp, "2001:db8::2"}, "tok", "tok.thumb"));
  EXPECT_TRUE(router.Added().empty());
  EXPECT_EQ(board.AnswerFor("/.well-known/acme-challenge/tok"), "tok.thumb");
}

}  // namespace
}  // namespace nubrik
