// The order's decisions against a scripted CA that checks every signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "acme/acme_client.h"
#include "acme/scripted_ca.h"

namespace nubrik::acme {
namespace {

using testing::CaScript;
using testing::ScriptedCa;

class RecordingResponder : public ChallengeResponder {
 public:
  std::vector<ChallengeKind> AnswerableKinds = {ChallengeKind::kHttp01, ChallengeKind::kTlsAlpn01};
  std::vector<ChallengeKind> Failing;
  std::atomic<bool>* CancelOnPublish = nullptr;

  std::vector<ChallengeKind> Tried;
  std::vector<std::pair<ChallengeKind, std::string>> Published;
  std::vector<std::pair<ChallengeKind, std::string>> Withdrawn;
  std::vector<std::string> KeyAuthorizations;

  std::vector<ChallengeKind> Answerable(const Identifier&) override { return AnswerableKinds; }
  bool Publish(ChallengeKind kind, const Identifier&, const std::string& token,
               const std::string& keyAuthorization) override {
    Tried.push_back(kind);
    if (std::find(Failing.begin(), Failing.end(), kind) != Failing.end()) return false;
    Published.emplace_back(kind, token);
    KeyAuthorizations.push_back(keyAuthorization);
    if (CancelOnPublish != nullptr) CancelOnPublish->store(true);
    return true;
  }
  void Withdraw(ChallengeKind kind, const std::string& token) override {
    Withdrawn.emplace_back(kind, token);
  }
};

constexpr auto kHttp = ChallengeKind::kHttp01;
constexpr auto kAlpn = ChallengeKind::kTlsAlpn01;

struct Case {
  const char* Name = "";
  CaScript Script = {};
  Identifier Id = {Identifier::Kind::kIp, "203.0.113.7"};
  std::string Profile = "shortlived";
  std::vector<ChallengeKind> Answerable = {kHttp, kAlpn};
  std::vector<ChallengeKind> PublishFails = {};
  int TimeLimitSeconds = 30;
  bool CancelOnPublish = false;
  // Expected:
  OrderFailure Failure = OrderFailure::kNone;
  std::string Detail = {};
  std::optional<std::string> ProfileAsked = std::nullopt;
  std::vector<ChallengeKind> Tried = {kHttp};
  std::vector<std::string> Started = {"http-01"};
  int NonceFetches = 1;
};

const std::string kError = "urn:ietf:params:acme:error:";

TEST(OrderFlow, DecisionsAndOutcomes) {
  const Case cases[] = {
      {.Name = "an address, the profile offered: asked for",
       .Script = {.Profiles = {"classic", "shortlived"}},
       .ProfileAsked = "shortlived"},
      {.Name = "an address, the profile not offered: not asked",
       .Script = {.Profiles = {"classic"}}},
      {.Name = "an address, no profiles at all", .Script = {}},
      {.Name = "a host name: no profile even when offered",
       .Script = {.Profiles = {"shortlived"}},
       .Id = {Identifier::Kind::kDns, "files.example.org"}},
      {.Name = "no profile wanted", .Script = {.Profiles = {"shortlived"}}, .Profile = ""},
      {.Name = "the first answerable kind that the CA offers",
       .Script = {.Offered = {"tls-alpn-01", "dns-01"}},
       .Tried = {kAlpn},
       .Started = {"tls-alpn-01"}},
      {.Name = "the caller's order of preference",
       .Script = {},
       .Answerable = {kAlpn, kHttp},
       .Tried = {kAlpn},
       .Started = {"tls-alpn-01"}},
      {.Name = "publishing fails: the next kind",
       .Script = {},
       .PublishFails = {kHttp},
       .Tried = {kHttp, kAlpn},
       .Started = {"tls-alpn-01"}},
      {.Name = "nothing can be published",
       .Script = {},
       .PublishFails = {kHttp, kAlpn},
       .Failure = OrderFailure::kNotForwarded,
       .Tried = {kHttp, kAlpn},
       .Started = {}},
      {.Name = "the CA offers nothing the caller answers",
       .Script = {.Offered = {"dns-01"}},
       .Failure = OrderFailure::kNotForwarded,
       .Tried = {},
       .Started = {}},
      {.Name = "nothing answerable at all",
       .Script = {},
       .Answerable = {},
       .Failure = OrderFailure::kNotForwarded,
       .Tried = {},
       .Started = {}},
      {.Name = "a stale nonce is retried once with the answer's nonce", .Script = {.BadNonces = 1}},
      {.Name = "a second stale nonce in a row ends the order",
       .Script = {.BadNonces = 2},
       .Failure = OrderFailure::kRefused,
       .Detail = "JWS has an invalid anti-replay nonce",
       .Tried = {},
       .Started = {}},
      {.Name = "rate limited",
       .Script = {.ProblemAt = "newOrder",
                  .ProblemType = "rateLimited",
                  .ProblemDetail = "too many certificates for 203.0.113.7"},
       .Failure = OrderFailure::kRateLimited,
       .Detail = "too many certificates for 203.0.113.7",
       .Tried = {},
       .Started = {}},
      {.Name = "the account refused",
       .Script = {.ProblemAt = "newAccount",
                  .ProblemType = "unauthorized",
                  .ProblemDetail = "account deactivated"},
       .Failure = OrderFailure::kRefused,
       .Detail = "account deactivated",
       .Tried = {},
       .Started = {}},
      {.Name = "the identifier refused",
       .Script = {.ProblemAt = "newOrder",
                  .ProblemType = "rejectedIdentifier",
                  .ProblemDetail = "private address"},
       .Failure = OrderFailure::kRefused,
       .Detail = "private address",
       .Tried = {},
       .Started = {}},
      {.Name = "the challenge cannot start: the answer is still withdrawn",
       .Script = {.ProblemAt = "challenge",
                  .ProblemType = "malformed",
                  .ProblemDetail = "challenge gone"},
       .Failure = OrderFailure::kRefused,
       .Detail = "challenge gone",
       .Started = {}},
      {.Name = "the CA could not reach the answer",
       .Script = {.AuthorizationEnd = "invalid", .PendingPolls = 1, .RetryAfter = "0"},
       .Failure = OrderFailure::kChallengeFailed,
       .Detail = "Connection refused"},
      {.Name = "the finalization refused",
       .Script = {.ProblemAt = "finalize",
                  .ProblemType = "badCSR",
                  .ProblemDetail = "key too weak"},
       .Failure = OrderFailure::kRefused,
       .Detail = "key too weak"},
      {.Name = "the CA is not reachable",
       .Script = {.Unreachable = true},
       .Failure = OrderFailure::kUnreachable,
       .Detail = "cannot resolve ca.test",
       .Tried = {},
       .Started = {},
       .NonceFetches = 0},
      {.Name = "pending beyond the time limit, with a long Retry-After",
       .Script = {.AuthorizationEnd = "never", .RetryAfter = "5"},
       .TimeLimitSeconds = 1,
       .Failure = OrderFailure::kTimedOut},
      {.Name = "cancelled while the answer is out",
       .Script = {},
       .CancelOnPublish = true,
       .Failure = OrderFailure::kCancelled,
       .Started = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedCa ca(c.Script);
    auto key = AccountKey::Generate();
    ASSERT_TRUE(key);
    RecordingResponder responder;
    responder.AnswerableKinds = c.Answerable;
    responder.Failing = c.PublishFails;
    std::atomic<bool> cancel{false};
    if (c.CancelOnPublish) responder.CancelOnPublish = &cancel;
    OrderOptions options;
    options.Profile = c.Profile;
    options.TimeLimit = std::chrono::seconds(c.TimeLimitSeconds);

    Client client(testing::kDirectoryUrl, *key, ca);
    const auto started = std::chrono::steady_clock::now();
    const OrderResult result = client.Obtain(c.Id, responder, options, &cancel);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(ca.Faults().empty()) << ca.Faults().front();
    EXPECT_EQ(result.Failure, c.Failure) << result.Detail;
    EXPECT_EQ(result.Certificate.has_value(), c.Failure == OrderFailure::kNone);
    if (!c.Detail.empty()) {
      EXPECT_EQ(result.Detail, c.Detail);
    }
    EXPECT_EQ(responder.Tried, c.Tried);
    EXPECT_EQ(ca.StartedChallenges(), c.Started);
    EXPECT_EQ(ca.NonceFetches(), c.NonceFetches);
    // Every answer that went out is taken back, exactly once, whatever the end.
    EXPECT_EQ(responder.Withdrawn, responder.Published);
    for (const auto& [kind, token] : responder.Published) {
      const std::string type = kind == kHttp ? "http-01" : "tls-alpn-01";
      EXPECT_EQ(token, ca.Tokens().at(type));
    }
    for (const auto& keyAuthorization : responder.KeyAuthorizations) {
      EXPECT_EQ(keyAuthorization.substr(keyAuthorization.find('.') + 1), ca.AccountThumbprint());
    }
    if (ca.NewOrderPayload()) {
      const auto& payload = *ca.NewOrderPayload();
      EXPECT_EQ(payload["identifiers"][0]["type"],
                c.Id.Type == Identifier::Kind::kIp ? "ip" : "dns");
      EXPECT_EQ(payload["identifiers"][0]["value"], c.Id.Value);
      if (c.ProfileAsked) {
        EXPECT_EQ(payload.value("profile", ""), *c.ProfileAsked);
      } else {
        EXPECT_FALSE(payload.contains("profile"));
      }
      EXPECT_FALSE(payload.contains("notAfter"));
    }
    if (c.Failure == OrderFailure::kTimedOut) {
      // Ended at the limit, not after the CA's five seconds; and waited as
      // asked instead of polling in a loop.
      EXPECT_LT(took, std::chrono::seconds(4));
      EXPECT_LE(ca.PendingPollTimes().size(), 2u);
    }
  }
}

// The CA's Retry-After sets the pause between polls; one that asks for no
// pause at all still gets the ordinary one, not a request after request.
TEST(OrderFlow, PausesBetweenPollsAsLongAsTheCaAsksAndNeverLessThanASecond) {
  for (const char* retryAfter : {"1", "0"}) {
    SCOPED_TRACE(retryAfter);
    ScriptedCa ca({.PendingPolls = 2, .RetryAfter = retryAfter});
    auto key = AccountKey::Generate();
    RecordingResponder responder;
    Client client(testing::kDirectoryUrl, *key, ca);
    const OrderResult result = client.Obtain({Identifier::Kind::kIp, "192.0.2.1"}, responder, {});
    ASSERT_EQ(result.Failure, OrderFailure::kNone) << result.Detail;
    const auto& polls = ca.PendingPollTimes();
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_GE(polls[1] - polls[0], std::chrono::seconds(1));
  }
}

TEST(OrderFlow, TheIssuedCertificateAndItsRequest) {
  struct IssueCase {
    Identifier Id;
    bool IssuerWithOrganization;
    std::vector<std::string> Names;
    std::string CommonName;
    std::string IssuerName;
  };
  const IssueCase cases[] = {
      {{Identifier::Kind::kIp, "203.0.113.7"},
       true,
       {"IP Address:203.0.113.7"},
       "",
       "Scripted Test CA"},
      {{Identifier::Kind::kIp, "2001:db8::2"},
       false,
       {"IP Address:2001:DB8:0:0:0:0:0:2"},
       "",
       "Scripted Root 7"},
      {{Identifier::Kind::kDns, "files.example.org"},
       true,
       {"DNS:files.example.org"},
       "files.example.org",
       "Scripted Test CA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id.Value);
    ScriptedCa ca({.IssuerWithOrganization = c.IssuerWithOrganization});
    auto key = AccountKey::Generate();
    RecordingResponder responder;
    OrderOptions options;
    options.NotAfter = std::chrono::system_clock::time_point(std::chrono::seconds(1798761600));
    Client client(testing::kDirectoryUrl, *key, ca);
    const OrderResult result = client.Obtain(c.Id, responder, options);
    ASSERT_EQ(result.Failure, OrderFailure::kNone) << result.Detail;
    EXPECT_TRUE(ca.Faults().empty()) << ca.Faults().front();
    EXPECT_EQ(ca.RequestedNames(), c.Names);
    EXPECT_EQ(ca.RequestedCommonName(), c.CommonName);
    EXPECT_EQ(ca.NewOrderPayload()->value("notAfter", ""), "2027-01-01T00:00:00Z");
    const IssuedCertificate& issued = *result.Certificate;
    EXPECT_EQ(issued.NotBefore, ca.IssuedNotBefore());
    EXPECT_EQ(issued.NotAfter, ca.IssuedNotAfter());
    EXPECT_EQ(issued.IssuerName, c.IssuerName);
    EXPECT_NE(issued.KeyPem, key->Pem());
    EXPECT_NE(issued.KeyPem.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(issued.ChainPem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  }
}

TEST(OrderFlow, AnAccountKeyThatIsNotP256IsRefusedBeforeAnyRequest) {
  class ForeignKey : public AccountKey {
   public:
    std::string Pem() const override { return "not a key"; }
  } key;
  ScriptedCa ca({});
  RecordingResponder responder;
  Client client(testing::kDirectoryUrl, key, ca);
  const OrderResult result = client.Obtain({Identifier::Kind::kIp, "192.0.2.1"}, responder, {});
  EXPECT_EQ(result.Failure, OrderFailure::kRefused);
  EXPECT_EQ(ca.NonceFetches(), 0);
}

}  // namespace
}  // namespace nubrik::acme
