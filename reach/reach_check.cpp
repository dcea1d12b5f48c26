#include "reach/reach_check.h"

#include <optional>

#include "client/http_client_url.h"
#include "reach/reach_exchange.h"
#include "settings/server_settings.h"

namespace nubrik {
namespace {

ReachResult NotChecked(const std::string& service, const std::string& why) {
  return {ReachVerdict::kNotChecked, service + " " + why};
}

// The service as the user configured it, for the "--" lines.
std::string ServiceName(const std::string& getIPURL) {
  try {
    const HttpUrl url = ParseHttpUrl(getIPURL);
    return url.host + ":" + std::to_string(url.port);
  } catch (const HttpClientError&) {
    return getIPURL;
  }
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
  return NotChecked(report.Where, "確認の結果が読めません");
}

}  // namespace

ReachResult CheckReach(const std::string& getIPURL, std::uint16_t port, ReachProbe& probe,
                       const HttpClientLimits& limits) {
  const std::string service = ServiceName(getIPURL);
  // The built-in service only tells addresses: asking it would only hand a
  // third party the port and two random texts at every start.
  if (getIPURL == kDefaultGetIPURL) {
    return NotChecked(
        service,
        "既定のサービスには外からの到達確認がありません（nubrik-echo を使うと確認できます）");
  }
  HttpUrl url;
  try {
    url = ParseHttpUrl(getIPURL);
  } catch (const HttpClientError& error) {
    return NotChecked(service,
                      std::string("確認サービスのURLが使えません（") + error.what() + "）");
  }
  const std::optional<ReachProbe::Pair> pair = probe.Begin();
  if (!pair) return NotChecked(service, "乱数が得られないため確認できません");
  // The probe is answered only while this check waits for its report.
  struct EndOfProbe {
    ReachProbe& probe;
    ~EndOfProbe() { probe.End(); }
  } endOfProbe{probe};

  HttpClient::Answer answer;
  try {
    HttpClient client(limits);
    answer = client.Fetch("http://" + url.host + ":" + std::to_string(url.port) +
                          ReachCheckTarget(port, pair->Nonce, pair->Answer));
  } catch (const std::exception& error) {
    return NotChecked(service,
                      std::string("確認サービスから答えがありません（") + error.what() + "）");
  }
  if (answer.Status == 429) {
    return NotChecked(service, "このアドレスからの別の確認がまだ続いています");
  }
  if (answer.Status == 503) return NotChecked(service, "確認サービスが混み合っています");
  std::optional<ReachReport> report;
  if (answer.Status == 200 && !answer.HasLocation) report = ParseReachReport(answer.Body);
  if (!report) return NotChecked(service, "このサービスは外からの到達確認に対応していません");
  return FromReport(*report);
}

ReachResult ReachCheckTooSlow(const std::string& getIPURL, int seconds) {
  return NotChecked(ServiceName(getIPURL),
                    "確認が" + std::to_string(seconds) + "秒以内に終わりませんでした");
}

std::string ReachLine(const ReachResult& result) {
  const char* verdict = result.Verdict == ReachVerdict::kReachable     ? "OK"
                        : result.Verdict == ReachVerdict::kUnreachable ? "NG"
                                                                       : "--";
  return std::string("到達確認: ") + verdict + " " + result.Text;
}

}  // namespace nubrik
