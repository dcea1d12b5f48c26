/*
 * Turns one question to the configured echo service into a ReachResult, and a result into the line
 * the user reads. The CheckReach overloads all lead to Check, which registers a pair with the
 * ReachProbe, sends the pair to the service and parses the body that comes back. The pair must be
 * pending before the request leaves, because the connection back arrives while the fetch is still
 * waiting for its answer. Only a parsed report yields kReachable or kUnreachable; the failures
 * handled on the way end as kNotChecked.
 */
#include "reach/reach_check.h"

#include <optional>

#include "client/http_client_url.h"
#include "common/url_host.h"
#include "reach/reach_exchange.h"
#include "settings/server_settings.h"

namespace nubrik {
namespace {

ReachResult NotChecked(const std::string& service, const std::string& why) {
  return {ReachVerdict::kNotChecked, service + " " + why};
}

// The service as the user configured it, for the "--" lines.
std::string ServiceName(const std::string& getIPURL, platform::IpFamily family) {
  // Check calls this before its own parse of the same URL, so a URL that does not parse must not
  // throw here: it is shown as configured, and the line still names what was set.
  try {
    const HttpUrl url = ParseHttpUrl(getIPURL, family);
    return HostAndPort(url.host, url.port);
  } catch (const HttpClientError&) {
    return getIPURL;
  }
}

// NotChecked and FromReport fill only the verdict and the text, which leaves Family at its default
// kV4. The public functions that build a result pass it through here, so no return path inside
// Check has to set the family.
ReachResult OverFamily(ReachResult result, platform::IpFamily family) {
  result.Family = family;
  return result;
}

ReachResult FromReport(const ReachReport& report) {
  switch (report.Outcome) {
    case CallBackOutcome::kAnswered:
      return {ReachVerdict::kReachable, report.Where + " 外からこのプログラムに届きます"};
    case CallBackOutcome::kRefused:
      return {
          ReachVerdict::kUnreachable,
          report.Where +
              " 外からの接続が断られました。ルーターでこのポートをこのパソコンへ転送してください"};
    case CallBackOutcome::kTimedOut:
      return {
          ReachVerdict::kUnreachable,
          report.Where +
              " 外から接続できません（応答なし）。ルーターのポート転送とファイアウォールを確かめて"
              "ください"};
    case CallBackOutcome::kOtherAnswer:
      return {
          ReachVerdict::kUnreachable,
          report.Where + " このプログラムではないサーバーが応答しました（" +
              (report.Status != 0 ? "HTTP " + std::to_string(report.Status) : "HTTPでない応答") +
              "、ルーターの管理画面など）。ルーターでこのポートをこのパソコンへ転送してください"};
  }
  // Reached only when Outcome holds none of the four values above; ParseReachReport sets it from
  // its word table.
  return NotChecked(report.Where, "確認の結果が読めません");
}

ReachResult NoAnswer(const std::string& service, const std::exception& error) {
  return NotChecked(service,
                    std::string("確認サービスから答えがありません（") + error.what() + "）");
}

ReachResult Check(const std::string& getIPURL, std::uint16_t port, ReachProbe& probe,
                  platform::IpFamily family, const std::string& sourceAddress,
                  const HttpClientLimits& limits) {
  const std::string service = ServiceName(getIPURL, family);
  // The built-in service only tells addresses: asking it would only hand a
  // third party the port and two random texts at every start.
  if (getIPURL == kDefaultGetIPURL) {
    return NotChecked(
        service,
        "既定のサービスには外からの到達確認がありません（nubrik-echo を使うと確認できます）");
  }
  HttpUrl url;
  try {
    url = ParseHttpUrl(getIPURL, family);
  } catch (const HttpClientError& error) {
    return NotChecked(service,
                      std::string("確認サービスのURLが使えません（") + error.what() + "）");
  }
  const std::optional<ReachProbe::Pair> pair = probe.Begin();
  if (!pair) return NotChecked(service, "乱数が得られないため確認できません");
  // The probe is answered only while this check waits for its report.
  struct EndOfProbe {
    ReachProbe& probe;
    const ReachProbe::Pair& pair;
    // Runs on every way out of Check below, including the returns inside the catch handlers. It
    // ends this pair alone, so a check running over the other family keeps its own.
    ~EndOfProbe() { probe.End(pair); }
  } endOfProbe{probe, *pair};

  HttpClient::Answer answer;
  try {
    HttpClient client(limits, family);
    client.LeaveFrom(sourceAddress);
    // Only the host and port of the configured URL are used; its path is dropped. With a
    // configured path of /ip the request still goes to /reach?port=... on that host.
    answer = client.Fetch("http://" + HostAndPort(url.host, url.port) +
                          ReachCheckTarget(port, pair->Nonce, pair->Answer));
  } catch (const HttpClientNoAddress& error) {
    // The address lookup reached the service over IPv4; without an IPv6
    // address of its host the echo never sees this machine's IPv6 one.
    if (family != platform::IpFamily::kV6) return NoAnswer(service, error);
    return NotChecked(service, "確認サービスに IPv6 のアドレスがないため、IPv6 では確認できません");
  } catch (const std::exception& error) {
    // This handler has to stay after the one for HttpClientNoAddress: that type is a
    // std::exception too, and the first handler that matches wins, so the IPv6 text above would
    // never be given.
    return NoAnswer(service, error);
  }
  // 429 and 503 are told apart before the body is looked at, since otherwise a busy service would
  // be reported as one without the check.
  if (answer.Status == 429) {
    return NotChecked(service, "このアドレスからの別の確認がまだ続いています");
  }
  if (answer.Status == 503) return NotChecked(service, "確認サービスが混み合っています");
  std::optional<ReachReport> report;
  // A service without the check may well answer 200 to an unknown path, for example with the
  // caller's address as the body. That is a single word where a report needs at least three, so
  // report stays empty.
  if (answer.Status == 200 && !answer.HasLocation) report = ParseReachReport(answer.Body);
  if (!report) return NotChecked(service, "このサービスは外からの到達確認に対応していません");
  return FromReport(*report);
}

}  // namespace

ReachResult CheckReach(const std::string& getIPURL, std::uint16_t port, ReachProbe& probe,
                       const HttpClientLimits& limits) {
  return CheckReach(getIPURL, port, probe, platform::IpFamily::kV4, limits);
}

ReachResult CheckReach(const std::string& getIPURL, std::uint16_t port, ReachProbe& probe,
                       platform::IpFamily family, const HttpClientLimits& limits) {
  return CheckReach(getIPURL, port, probe, family, std::string(), limits);
}

ReachResult CheckReach(const std::string& getIPURL, std::uint16_t port, ReachProbe& probe,
                       platform::IpFamily family, const std::string& sourceAddress,
                       const HttpClientLimits& limits) {
  return OverFamily(Check(getIPURL, port, probe, family, sourceAddress, limits), family);
}

// Builds the result without asking the service or touching the probe: the pair of a check that is
// still running is not ended here.
ReachResult ReachCheckTooSlow(const std::string& getIPURL, int seconds, platform::IpFamily family) {
  return OverFamily(NotChecked(ServiceName(getIPURL, family),
                               "確認が" + std::to_string(seconds) + "秒以内に終わりませんでした"),
                    family);
}

std::string ReachLine(const ReachResult& result) {
  // A result left at its defaults prints as "--", never as a success. For kUnreachable over kV6
  // the line starts with "到達確認 (IPv6): NG ".
  const char* verdict = result.Verdict == ReachVerdict::kReachable     ? "OK"
                        : result.Verdict == ReachVerdict::kUnreachable ? "NG"
                                                                       : "--";
  const char* label = result.Family == platform::IpFamily::kV6 ? "到達確認 (IPv6): " : "到達確認: ";
  return std::string(label) + verdict + " " + result.Text;
}

}  // namespace nubrik
