/*
 * Turns one attempt to open the router's IPv6 firewall into a PinholeOutcome, and outcomes and
 * later notices into the lines the user reads. OpenPinhole questions the opener in a fixed order
 * (address, firewall, pinhole) and returns at the first answer that settles the matter. Both line
 * builders take the wording of a failure from one shared switch. Nothing is kept between calls.
 */
#include "reach/pinhole_rules.h"

#include "reach/port_mapping_rules.h"

namespace nubrik {
namespace {

using Kind = PinholeOutcome::Kind;

// Why the pinhole is not there, in the user's words.
std::string CauseText(Kind cause, const std::string& reason) {
  switch (cause) {
    case Kind::kNoRouter:
      return "ルーターにIPv6ファイアウォールの制御 (UPnP IGDv2) が見つかりません";
    case Kind::kNotAllowed:
      return "ルーターのIPv6ファイアウォールは外からの接続の許可を受け付けない設定です";
    case Kind::kRefused:
      return "ルーターが断りました: " + reason;
    case Kind::kNotInTime:
      return "ルーターの応答が " + std::to_string(kPortMappingWait.count()) + " 秒以内にありません";
    // PinholeLine returns before asking about the first three, so from there only kNoAnswer
    // reaches the general text below.
    case Kind::kOpened:
    case Kind::kFirewallOff:
    case Kind::kNoAddress:
    case Kind::kNoAnswer:
      break;
  }
  return "ルーターがポート開放の要求に応答しません";
}

}  // namespace

PinholeOutcome OpenPinhole(platform::PinholeOpener& opener, std::uint16_t listeningPort) {
  PinholeOutcome outcome;
  // Port and address are filled in before the early returns, so a failure line can still name the
  // endpoint.
  outcome.Port = listeningPort;
  outcome.Address = opener.GlobalAddress();
  if (outcome.Address.empty()) {
    outcome.Result = Kind::kNoAddress;
    return outcome;
  }
  const auto firewall = opener.FindFirewall(outcome.Address, kRouterDiscoveryWaitMs);
  if (!firewall) {
    outcome.Result = Kind::kNoRouter;
    return outcome;
  }
  // Tested before InboundPinholeAllowed: a firewall that is off counts as working even if it takes
  // no pinholes, and the other order would report it as NG.
  if (!firewall->Enabled) {
    outcome.Result = Kind::kFirewallOff;
    return outcome;
  }
  if (!firewall->InboundPinholeAllowed) {
    outcome.Result = Kind::kNotAllowed;
    return outcome;
  }
  platform::PinholeRequest request;
  request.InternalAddress = outcome.Address;
  request.InternalPort = listeningPort;
  request.LeaseSeconds = kPinholeLeaseSeconds;
  const platform::PinholeAnswer answer = opener.AddPinhole(request);
  switch (answer.Status) {
    case platform::PinholeStatus::kOpened:
      outcome.Result = Kind::kOpened;
      outcome.UniqueId = answer.UniqueId;
      outcome.LeaseSeconds = request.LeaseSeconds;
      break;
    case platform::PinholeStatus::kNoAnswer:
      outcome.Result = Kind::kNoAnswer;
      break;
    case platform::PinholeStatus::kNoSuchPinhole:
    case platform::PinholeStatus::kRefused:
      outcome.Result = Kind::kRefused;
      outcome.Reason = answer.Reason;
      break;
  }
  return outcome;
}

// True does not mean there is a pinhole to renew or close: with kFirewallOff, OpenPinhole leaves
// UniqueId empty and LeaseSeconds 0.
bool PinholeWorks(const PinholeOutcome& outcome) {
  return outcome.Result == Kind::kOpened || outcome.Result == Kind::kFirewallOff;
}

std::string BracketedEndpoint(const std::string& address, std::uint16_t port) {
  // The brackets keep the address's own colons apart from the port's: 2001:db8::1 and 8080 give
  // [2001:db8::1]:8080.
  return "[" + address + "]:" + std::to_string(port);
}

std::optional<std::string> PinholeLine(const PinholeOutcome& outcome) {
  const std::string endpoint = BracketedEndpoint(outcome.Address, outcome.Port);
  switch (outcome.Result) {
    case Kind::kNoAddress:
      return std::nullopt;
    case Kind::kOpened:
      return std::string(kPinholePrefix) + "OK UPnP " + endpoint;
    case Kind::kFirewallOff:
      return std::string(kPinholePrefix) + "OK ルーターのIPv6ファイアウォールは無効です " +
             endpoint;
    default:
      break;
  }
  // Before the address is known (a wait that ran out), there is none to name.
  const std::string where = outcome.Address.empty() ? std::string() : " (" + endpoint + ")";
  return std::string(kPinholePrefix) + "NG " + CauseText(outcome.Result, outcome.Reason) + where;
}

std::string PinholeNoticeLine(const PinholeNotice& notice) {
  const std::string endpoint = BracketedEndpoint(notice.Address, notice.Port);
  if (notice.What == PinholeNotice::Kind::kOpenedAgain) {
    return std::string(kPinholePrefix) + "ルーターから開放が消えたため、もう一度開きました UPnP " +
           endpoint;
  }
  // Any notice other than kOpenedAgain is worded as a loss, with the retry interval read from the
  // constant.
  return std::string(kPinholePrefix) + "NG 開放が失われました " + endpoint + " (" +
         CauseText(notice.Cause, notice.Reason) + ")。" + std::to_string(kRenewalRetry.count()) +
         " 秒ごとに開き直します";
}

}  // namespace nubrik
