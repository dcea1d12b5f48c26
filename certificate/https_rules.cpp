/*
 * Answers the questions around an obtained certificate from the arguments alone: no state is kept,
 * and the current time comes in as `now`. AcmeIdentifierFor comes first and settles whether to
 * order at all; AnswerableKinds then ranks the checks for that identifier. CertificateKeeper uses
 * ReusesStored at the start, RenewalTime and RetryDelay to pace its thread, and the two line
 * functions to report. The helpers above them bring addresses into the form that
 * http::IsPublicPeer reads and write dates without the C library's calendar functions.
 */
#include "certificate/https_rules.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "http/https_redirect.h"

namespace nubrik {
namespace {

bool IsDottedQuad(std::string_view text) {
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3 && !text.empty();
}

std::vector<std::string_view> SplitGroups(std::string_view text) {
  std::vector<std::string_view> groups;
  // No groups, rather than one empty group: in "::1" nothing stands before the gap, and ExpandIPv6
  // must count it as zero groups.
  if (text.empty()) return groups;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    // Without a further colon the length is huge, and substr cuts it at the end of the text.
    groups.push_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return groups;
}

// The eight groups that the server's peer text has ("2001:DB8:0:0:0:0:0:2"),
// from any IPv6 text form with "::"; empty when it is none.
std::string ExpandIPv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  std::vector<std::string_view> head;
  std::vector<std::string_view> tail;
  if (gap == std::string_view::npos) {
    head = SplitGroups(text);
    if (head.size() != 8) return {};
  } else {
    // Searching from gap + 1 refuses a second "::" and also ":::".
    if (text.find("::", gap + 1) != std::string_view::npos) return {};
    head = SplitGroups(text.substr(0, gap));
    tail = SplitGroups(text.substr(gap + 2));
    // "::" stands for at least one group, so at most seven may be written out.
    if (head.size() + tail.size() > 7) return {};
  }
  std::string expanded;
  const auto add = [&expanded](std::string_view group) {
    if (!expanded.empty()) expanded += ':';
    expanded.append(group.empty() ? std::string_view("0") : group);
  };
  for (std::string_view group : head) add(group);
  if (gap != std::string_view::npos) {
    // Fills up to eight: "2001:db8::2" has two groups before the gap and one after, so five zeros
    // go between, giving "2001:db8:0:0:0:0:0:2".
    for (std::size_t i = head.size() + tail.size(); i < 8; ++i) add("0");
  }
  for (std::string_view group : tail) add(group);
  return expanded;
}

std::string UtcText(SystemTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // Days and seconds of the day by arithmetic: gmtime is not thread-safe,
  // and its safe forms differ by system.
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division rounds toward zero, so a time before 1970 leaves a negative rest: -1 second becomes
  // day -1 and 86399, which is 1969-12-31 23:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0: index 8 is November (8 + 3), index 10 is January (10 - 9).
  // January and February belong to the next civil year, hence the 1 added to the year below.
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];  // room for any year that the arithmetic can give
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld UTC", year, month, day,
                rest / 3600, rest / 60 % 60);
  return text;
}

std::string WithDetail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

bool IsIPv6(const acme::Identifier& identifier) {
  return identifier.Type == acme::Identifier::Kind::kIp &&
         identifier.Value.find(':') != std::string::npos;
}

}  // namespace

std::uint16_t ChallengePort(acme::ChallengeKind kind) {
  return kind == acme::ChallengeKind::kHttp01 ? 80 : 443;
}

std::vector<acme::ChallengeKind> AnswerableKinds(const acme::Identifier& identifier,
                                                 std::uint16_t listeningPort, bool mapOnRouter) {
  // A mapping lets the CA's port 80 or 443 lead to another port here; over IPv6 no port is
  // translated, so the listening port itself must match.
  const bool mapping = mapOnRouter && !IsIPv6(identifier);
  std::vector<acme::ChallengeKind> kinds;
  for (acme::ChallengeKind kind : {acme::ChallengeKind::kHttp01, acme::ChallengeKind::kTlsAlpn01}) {
    // At most one kind matches the listening port, and it goes first. Port 443 with mapping gives
    // TLS-ALPN-01, then HTTP-01; port 8080 with mapping gives HTTP-01, then TLS-ALPN-01; port 8080
    // without mapping gives an empty list.
    if (listeningPort == ChallengePort(kind)) kinds.insert(kinds.begin(), kind);
  }
  if (mapping) {
    for (acme::ChallengeKind kind :
         {acme::ChallengeKind::kHttp01, acme::ChallengeKind::kTlsAlpn01}) {
      if (listeningPort != ChallengePort(kind)) kinds.push_back(kind);
    }
  }
  return kinds;
}

bool IsPublicAddress(std::string_view value) {
  if (IsDottedQuad(value)) return http::IsPublicPeer(value);
  // A host name is no address and gives false; AcmeIdentifierFor asks only after it has recognised
  // one.
  if (value.find(':') == std::string_view::npos) return false;
  const std::string expanded = ExpandIPv6(value);
  return !expanded.empty() && http::IsPublicPeer(expanded);
}

std::optional<acme::Identifier> AcmeIdentifierFor(const HttpsSituation& situation) {
  // An optional with no value is not equal to false, so the automatic setting passes here and is
  // decided by `wanted` below.
  if (situation.Https == false || situation.CertificateFileNamed || situation.Lan) {
    return std::nullopt;
  }
  std::string_view host = situation.Host;
  // A URL's brackets are not part of the address: "[2001:db8::2]" becomes "2001:db8::2", the form
  // that the identifier carries.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const bool address = IsDottedQuad(host) || host.find(':') != std::string_view::npos;
  // Comes before the setting is looked at, so even HTTPS=1 gets nothing for a private address.
  if (address && !IsPublicAddress(host)) return std::nullopt;
  if (host.empty()) return std::nullopt;
  const bool wanted =
      situation.Https == true || (situation.ThroughOwnMapping && !situation.HostChosen);
  if (!wanted) return std::nullopt;
  return acme::Identifier{address ? acme::Identifier::Kind::kIp : acme::Identifier::Kind::kDns,
                          std::string(host)};
}

bool ReusesStored(const KeptCertificate& stored, const acme::Identifier& identifier,
                  std::string_view directory, SystemTime now) {
  // One past its renewal time but still valid is reused: a 90-day certificate at day 70 serves at
  // once, and the renewal thread, finding day 60 gone by, orders straight away.
  return stored.Identifier.Type == identifier.Type && stored.Identifier.Value == identifier.Value &&
         stored.Directory == directory && now >= stored.Certificate.NotBefore &&
         now < stored.Certificate.NotAfter;
}

SystemTime RenewalTime(const acme::IssuedCertificate& certificate) {
  const auto lifetime = certificate.NotAfter - certificate.NotBefore;
  // 90 days of lifetime give day 60, six days give day 4.
  return certificate.NotAfter - lifetime / 3;
}

std::chrono::seconds RetryDelay(const acme::IssuedCertificate& certificate, SystemTime now) {
  using std::chrono::seconds;
  const seconds left = std::chrono::duration_cast<seconds>(certificate.NotAfter - now);
  // Two days left make 21600 seconds, cut to 3600; 240 seconds left make 30; 40 left make 5,
  // raised to 10. After the end `left` is negative and the delay is 10.
  seconds delay = std::clamp(left / 8, seconds(10), seconds(3600));
  // A certificate about to end is tried for up to its end, not past it.
  if (left > seconds(0) && delay > left) delay = left;
  // With 6 seconds left the 10 from the clamp has become 6.
  return delay;
}

std::string HttpsOkLine(const acme::IssuedCertificate& certificate) {
  return "HTTPS: OK " + certificate.IssuerName + " " + UtcText(certificate.NotAfter);
}

std::string HttpsFailureLine(const acme::OrderResult& result, const acme::Identifier& identifier) {
  // Chooses between two wordings; a host name has no colon and takes the IPv4 one.
  const bool ipv6 = identifier.Value.find(':') != std::string::npos;
  std::string why;
  switch (result.Failure) {
    case acme::OrderFailure::kNotForwarded:
      // Over IPv6 the router translates no port: the CA comes to the
      // address's own port 80 or 443, which the pinhole opens only when
      // this program listens there.
      why = ipv6 ? "IPv6 ではポートが変換されず、認証局はポート 80 か 443 に直接つなぎます。"
                   "ポート 80 か 443 で待ち受けてください"
                 : "ルーターがポート 80 も 443 もこのコンピューターに転送しませんでした";
      break;
    case acme::OrderFailure::kChallengeFailed:
      why = WithDetail(ipv6 ? "認証局がポート 80 と 443 でこのアドレスに届きませんでした"
                            : "ルーターがポート 80/443 を転送せず、認証局が届きませんでした",
                       result.Detail);
      break;
    case acme::OrderFailure::kRefused:
      why = WithDetail("認証局が発行を断りました", result.Detail);
      break;
    case acme::OrderFailure::kRateLimited:
      why =
          WithDetail("認証局の発行数の上限に達しました。しばらく後に試してください", result.Detail);
      break;
    case acme::OrderFailure::kUnreachable:
      why = WithDetail("認証局に接続できません", result.Detail);
      break;
    case acme::OrderFailure::kTimedOut:
      why = "認証局とのやりとりが時間内に終わりませんでした";
      break;
    case acme::OrderFailure::kCancelled:
      why = "終了のため証明書の取得を中止しました";
      break;
    case acme::OrderFailure::kNone:
      why = WithDetail("証明書を取得できませんでした", result.Detail);
      break;
  }
  return "HTTPS: NG " + why;
}

}  // namespace nubrik
