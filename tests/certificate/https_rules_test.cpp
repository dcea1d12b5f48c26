#include "certificate/https_rules.h"

#include <gtest/gtest.h>

namespace nubrik {
namespace {

using acme::ChallengeKind;
using acme::Identifier;
using std::chrono::hours;
using std::chrono::seconds;

constexpr auto kIp = Identifier::Kind::kIp;
constexpr auto kDns = Identifier::Kind::kDns;

TEST(HttpsRules, TheIdentifierFollowsTheSettingTheHostAndTheWayIn) {
  struct Case {
    const char* name;
    std::optional<bool> https;
    bool certificateFile;
    const char* host;
    bool chosen;
    bool lan;
    bool ownMapping;
    std::optional<Identifier> expected;
  };
  const Case cases[] = {
      {"automatic through the IPv4 mapping", std::nullopt, false, "203.0.113.7", false, false, true,
       Identifier{kIp, "203.0.113.7"}},
      {"automatic through the IPv6 pinhole", std::nullopt, false, "[2001:db8:1::2]", false, false,
       true, Identifier{kIp, "2001:db8:1::2"}},
      {"automatic without the program's mapping", std::nullopt, false, "203.0.113.7", false, false,
       false, std::nullopt},
      {"automatic with a chosen address", std::nullopt, false, "203.0.113.7", true, false, true,
       std::nullopt},
      {"on with a chosen address", true, false, "203.0.113.7", true, false, false,
       Identifier{kIp, "203.0.113.7"}},
      {"on with a chosen host name", true, false, "files.example.org", true, false, false,
       Identifier{kDns, "files.example.org"}},
      {"on with a chosen private address", true, false, "192.168.1.20", true, false, false,
       std::nullopt},
      {"on with a chosen IPv6 ULA", true, false, "[fd00::5]", true, false, false, std::nullopt},
      {"on with the LAN address", true, false, "203.0.113.7", false, true, false, std::nullopt},
      {"on, the carrier's shared address", true, false, "100.64.3.4", false, false, true,
       std::nullopt},
      {"off", false, false, "203.0.113.7", false, false, true, std::nullopt},
      {"a certificate file wins", true, true, "203.0.113.7", false, false, true, std::nullopt},
      {"loopback", true, false, "127.0.0.1", true, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsSituation situation;
    situation.Https = c.https;
    situation.CertificateFileNamed = c.certificateFile;
    situation.Host = c.host;
    situation.HostChosen = c.chosen;
    situation.Lan = c.lan;
    situation.ThroughOwnMapping = c.ownMapping;
    const std::optional<Identifier> got = AcmeIdentifierFor(situation);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->Type, c.expected->Type);
      EXPECT_EQ(got->Value, c.expected->Value);
    }
  }
}

TEST(HttpsRules, PublicAddressesInEveryTextForm) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"203.0.113.7", true}, {"10.1.2.3", false},
      {"2001:db8::2", true}, {"::1", false},
      {"fe80::1", false},    {"::ffff:192.168.1.1", false},
      {"::", false},         {"2001:db8:0:0:0:0:0:2", true},
      {"1::2::3", false},    {"example.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPublicAddress(c.text), c.expected);
  }
}

TEST(HttpsRules, TheChecksThatCanBeAnswered) {
  struct Case {
    const char* name;
    const char* address;
    std::uint16_t port;
    bool map;
    std::vector<ChallengeKind> expected;
  };
  const Case cases[] = {
      {"IPv4 through the router",
       "203.0.113.7",
       8080,
       true,
       {ChallengeKind::kHttp01, ChallengeKind::kTlsAlpn01}},
      {"IPv4 without the router", "203.0.113.7", 8080, false, {}},
      {"IPv4 on 443 with the router",
       "203.0.113.7",
       443,
       true,
       {ChallengeKind::kTlsAlpn01, ChallengeKind::kHttp01}},
      {"IPv6 is not translated", "2001:db8::2", 8080, true, {}},
      {"IPv6 listening on 80", "2001:db8::2", 80, true, {ChallengeKind::kHttp01}},
      {"IPv6 listening on 443", "2001:db8::2", 443, false, {ChallengeKind::kTlsAlpn01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnswerableKinds({kIp, c.address}, c.port, c.map), c.expected);
  }
}

acme::IssuedCertificate Lasting(SystemTime from, hours lifetime) {
  acme::IssuedCertificate certificate;
  certificate.NotBefore = from;
  certificate.NotAfter = from + lifetime;
  certificate.IssuerName = "Test CA";
  return certificate;
}

TEST(HttpsRules, AStoredCertificateServesForTheSameHostWhileValid) {
  const SystemTime start = SystemTime(seconds(1'800'000'000));
  const KeptCertificate stored{Lasting(start, hours(160)), {kIp, "203.0.113.7"}, "https://ca/dir"};
  struct Case {
    const char* name;
    Identifier identifier;
    const char* directory;
    SystemTime now;
    bool expected;
  };
  const Case cases[] = {
      {"same host, valid", {kIp, "203.0.113.7"}, "https://ca/dir", start + hours(1), true},
      {"past its renewal time, still valid",
       {kIp, "203.0.113.7"},
       "https://ca/dir",
       start + hours(150),
       true},
      {"expired", {kIp, "203.0.113.7"}, "https://ca/dir", start + hours(160), false},
      {"not yet valid", {kIp, "203.0.113.7"}, "https://ca/dir", start - hours(1), false},
      {"another address", {kIp, "203.0.113.8"}, "https://ca/dir", start + hours(1), false},
      {"a name, not the address", {kDns, "203.0.113.7"}, "https://ca/dir", start + hours(1), false},
      {"another CA", {kIp, "203.0.113.7"}, "https://other/dir", start + hours(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReusesStored(stored, c.identifier, c.directory, c.now), c.expected);
  }
}

TEST(HttpsRules, RenewalComesWithAThirdLeftAndRetriesStayWithinTheLifetime) {
  const SystemTime start = SystemTime(seconds(1'800'000'000));
  const acme::IssuedCertificate certificate = Lasting(start, hours(150));
  EXPECT_EQ(RenewalTime(certificate), start + hours(100));
  struct Case {
    const char* name;
    SystemTime now;
    seconds expected;
  };
  const Case cases[] = {
      {"plenty left: at most an hour", start + hours(100), seconds(3600)},
      {"eight hours left: an hour", start + hours(142), seconds(3600)},
      {"forty minutes left: five", start + hours(149) + seconds(1200), seconds(300)},
      {"a minute left: ten seconds", start + hours(150) - seconds(60), seconds(10)},
      {"five seconds left: those", start + hours(150) - seconds(5), seconds(5)},
      {"ended: ten seconds", start + hours(151), seconds(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RetryDelay(certificate, c.now), c.expected);
  }
}

TEST(HttpsRules, TheOkLineNamesTheIssuerAndTheEndInUtc) {
  acme::IssuedCertificate certificate;
  certificate.IssuerName = "Pebble Intermediate CA 4f2a1c";
  // 2026-12-25 13:05:59 UTC; 2000-02-29 00:00 UTC.
  certificate.NotAfter = SystemTime(seconds(1798203959));
  EXPECT_EQ(HttpsOkLine(certificate),
            "HTTPS: OK Pebble Intermediate CA 4f2a1c 2026-12-25 13:05 UTC");
  certificate.NotAfter = SystemTime(seconds(951782400));
  EXPECT_EQ(HttpsOkLine(certificate),
            "HTTPS: OK Pebble Intermediate CA 4f2a1c 2000-02-29 00:00 UTC");
}

TEST(HttpsRules, TheNgLineSaysWhy) {
  struct Case {
    const char* name;
    acme::OrderFailure failure;
    const char* detail;
    const char* address;
    const char* expected;
  };
  const Case cases[] = {
      {"not forwarded", acme::OrderFailure::kNotForwarded, "", "203.0.113.7",
       "HTTPS: NG ルーターがポート 80 も 443 もこのコンピューターに転送しませんでした"},
      {"IPv6 off 80 and 443", acme::OrderFailure::kNotForwarded, "", "2001:db8::2",
       "HTTPS: NG IPv6 ではポートが変換されず、認証局はポート 80 か 443 に直接つなぎます。"
       "ポート 80 か 443 で待ち受けてください"},
      {"the CA did not get through", acme::OrderFailure::kChallengeFailed, "Connection refused",
       "203.0.113.7",
       "HTTPS: NG ルーターがポート 80/443 を転送せず、認証局が届きませんでした (Connection "
       "refused)"},
      {"refused with its reason", acme::OrderFailure::kRefused, "Policy forbids issuing",
       "203.0.113.7", "HTTPS: NG 認証局が発行を断りました (Policy forbids issuing)"},
      {"rate limit", acme::OrderFailure::kRateLimited, "too many certificates", "203.0.113.7",
       "HTTPS: NG 認証局の発行数の上限に達しました。しばらく後に試してください (too many "
       "certificates)"},
      {"unreachable", acme::OrderFailure::kUnreachable, "", "203.0.113.7",
       "HTTPS: NG 認証局に接続できません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    acme::OrderResult result;
    result.Failure = c.failure;
    result.Detail = c.detail;
    EXPECT_EQ(HttpsFailureLine(result, {kIp, c.address}), c.expected);
  }
}

}  // namespace
}  // namespace nubrik
