#include "reach/port_mapping_rules.h"

#include <cstdlib>
#include <utility>

#include "common/plain_numbers.h"

namespace nubrik {
namespace {

// How many ports are tried in all when the router has given the listening
// port to another mapping.
constexpr int kCandidateCount = 5;
constexpr std::uint32_t kLowestCandidate = 1024;

const char* ProtocolName(platform::MappingProtocol protocol) {
  return protocol == platform::MappingProtocol::kUPnP ? "UPnP" : "NAT-PMP";
}

std::string Endpoint(const std::string& address, std::uint16_t port) {
  return address + ":" + std::to_string(port);
}

// "UPnP EXT:PORT -> INT:PORT": the mapping, with `externalHost` as the
// address the internet reaches it at.
std::string MappingText(platform::MappingProtocol protocol, const platform::MappingRequest& made,
                        std::string_view externalHost) {
  return std::string(ProtocolName(protocol)) + " " +
         Endpoint(std::string(externalHost), made.ExternalPort) + " -> " +
         Endpoint(made.InternalAddress, made.InternalPort);
}

std::string PortList(const std::vector<std::uint16_t>& ports) {
  std::string text;
  for (std::uint16_t port : ports) text += (text.empty() ? "" : ", ") + std::to_string(port);
  return text;
}

// Why the router's mapping cannot open anything to the internet: another
// NAT stands between the router and the internet.
std::string SecondNatText(const std::string& routerExternal, std::string_view echoAddress) {
  const std::string seen = std::string(echoAddress);
  if (routerExternal.empty()) {
    return "二重NAT: ルーターはインターネット側に未接続と答え、外側のアドレスを持っていません "
           "(外から見たアドレス " +
           seen + ")";
  }
  if (IsPrivateOrSharedIPv4(routerExternal)) {
    return "二重NAT: ルーターの外側のアドレス " + routerExternal +
           " はプライベートか共有のアドレスです (外から見たアドレス " + seen + ")";
  }
  return "二重NAT: ルーターの外側のアドレス " + routerExternal + " と外から見たアドレス " + seen +
         " が違います";
}

// Asks for `request` with `ask` (AddMapping or AddMappingAnyPort); with
// lease 0 when the router takes only that, which `request` then keeps.
platform::MappingAnswer AskMapping(
    platform::PortMapper& mapper, platform::MappingRequest& request,
    platform::MappingAnswer (platform::PortMapper::*ask)(const platform::MappingRequest&)) {
  platform::MappingAnswer answer = (mapper.*ask)(request);
  if (answer.Status == platform::MappingStatus::kOnlyPermanentLeases) {
    request.LeaseSeconds = 0;
    answer = (mapper.*ask)(request);
  }
  return answer;
}

// The outcome of `request` as the router made it: its external port and
// lease, its external address when it told it, and the protocol when it was
// made over another one than the router was found with.
MappingOutcome Mapped(MappingOutcome outcome, const platform::MappingRequest& request,
                      const platform::MappingAnswer& answer) {
  outcome.Result = MappingOutcome::Kind::kMapped;
  outcome.Reason.clear();
  outcome.Made = request;
  outcome.Made.ExternalPort = answer.ExternalPort;
  outcome.Made.LeaseSeconds = answer.LeaseSeconds;
  if (!answer.ExternalAddress.empty()) outcome.Router.ExternalAddress = answer.ExternalAddress;
  if (answer.MadeWith) outcome.Router.Protocol = *answer.MadeWith;
  return outcome;
}

// The ports asked for were refused or taken (`failed` says which): the
// router is asked to choose one itself, with the listening port as the
// wish. A router that has no such request leaves `failed` as it was.
MappingOutcome RouterChooses(platform::PortMapper& mapper, platform::MappingRequest request,
                             std::uint16_t listeningPort, MappingOutcome failed) {
  using Kind = MappingOutcome::Kind;
  request.ExternalPort = listeningPort;
  const platform::MappingAnswer answer =
      AskMapping(mapper, request, &platform::PortMapper::AddMappingAnyPort);
  switch (answer.Status) {
    case platform::MappingStatus::kMapped:
      return Mapped(std::move(failed), request, answer);
    case platform::MappingStatus::kNotOffered:
    case platform::MappingStatus::kConflict:  // none of its ports is free
      return failed;
    case platform::MappingStatus::kNoAnswer:
      failed.Result = Kind::kNoAnswer;
      return failed;
    case platform::MappingStatus::kOnlyPermanentLeases:
    case platform::MappingStatus::kRefused:
      failed.Result = Kind::kRefused;
      failed.Reason = answer.Reason;
      return failed;
  }
  return failed;
}

}  // namespace

bool WantsPortMapping(bool portMappingSetting, std::string_view chosenAddress,
                      LinkHostSource hostSource) {
  return portMappingSetting && LinkHostFromEcho(chosenAddress, hostSource);
}

std::vector<std::uint16_t> CandidateExternalPorts(std::uint16_t listeningPort) {
  std::vector<std::uint16_t> ports{listeningPort};
  std::uint32_t next = listeningPort;
  while (static_cast<int>(ports.size()) < kCandidateCount) {
    next = next >= 65535 ? kLowestCandidate : next + 1;
    if (next == listeningPort) break;
    ports.push_back(static_cast<std::uint16_t>(next));
  }
  return ports;
}

bool IsOurMapping(const platform::ExistingMapping& existing,
                  const platform::MappingRequest& wanted) {
  return existing.InternalAddress == wanted.InternalAddress &&
         existing.InternalPort == wanted.InternalPort && existing.Description == wanted.Description;
}

std::optional<std::chrono::seconds> RenewalDelay(std::uint32_t leaseSeconds) {
  if (leaseSeconds == 0) return std::nullopt;
  return std::chrono::seconds(leaseSeconds / 2 > 0 ? leaseSeconds / 2 : 1);
}

std::chrono::milliseconds MappingCheckInterval() {
  const std::chrono::milliseconds fallback = kMappingCheckInterval;
  const char* text = std::getenv(kMappingCheckVariable);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long long ms = std::strtoull(text, &end, 10);
  if (*end != '\0' || ms == 0 || ms > static_cast<unsigned long long>(fallback.count())) {
    return fallback;
  }
  return std::chrono::milliseconds(ms);
}

bool IsPrivateOrSharedIPv4(std::string_view address) {
  const auto quad = ReadPlainDottedQuad(address);
  if (!quad) return false;
  const std::uint32_t value = quad->value;
  struct Range {
    std::uint32_t start;
    int bits;
  };
  constexpr Range kRanges[] = {
      {0x0A000000, 8},   // 10.0.0.0/8
      {0xAC100000, 12},  // 172.16.0.0/12
      {0xC0A80000, 16},  // 192.168.0.0/16
      {0x64400000, 10},  // 100.64.0.0/10
  };
  for (const Range& range : kRanges) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.bits);
    if ((value & mask) == range.start) return true;
  }
  return false;
}

MappingOutcome MapListeningPort(platform::PortMapper& mapper, std::uint16_t listeningPort) {
  using Kind = MappingOutcome::Kind;
  MappingOutcome outcome;
  const auto router = mapper.FindRouter(kRouterDiscoveryWaitMs);
  if (!router) {
    outcome.Result = Kind::kNoRouter;
    return outcome;
  }
  outcome.Router = *router;
  // No mapping on this router can open anything to the internet.
  if (router->Disconnected || IsPrivateOrSharedIPv4(router->ExternalAddress)) {
    outcome.Result = Kind::kRouterNotOnline;
    return outcome;
  }

  platform::MappingRequest request;
  request.InternalPort = listeningPort;
  request.InternalAddress = router->InternalAddress;
  request.LeaseSeconds = kMappingLeaseSeconds;
  request.Description = kMappingDescription;
  for (std::uint16_t port : CandidateExternalPorts(listeningPort)) {
    request.ExternalPort = port;
    outcome.TriedPorts.push_back(port);
    if (auto existing = mapper.MappingAt(port)) {
      if (!IsOurMapping(*existing, request)) continue;
      mapper.RemoveMapping(request);
    }
    const platform::MappingAnswer answer =
        AskMapping(mapper, request, &platform::PortMapper::AddMapping);
    switch (answer.Status) {
      case platform::MappingStatus::kMapped:
        return Mapped(std::move(outcome), request, answer);
      case platform::MappingStatus::kConflict:
        continue;
      case platform::MappingStatus::kNoAnswer:
        outcome.Result = Kind::kNoAnswer;
        return outcome;
      case platform::MappingStatus::kOnlyPermanentLeases:
      case platform::MappingStatus::kRefused:
      case platform::MappingStatus::kNotOffered:
        // The router will not forward this port at all, whichever is free:
        // one that forwards only a set of ports (MAP-E) says so of every
        // port outside it. The next ports would fare no better; the router
        // itself knows which it may forward.
        outcome.Result = Kind::kRefused;
        outcome.Reason = answer.Reason;
        return RouterChooses(mapper, request, listeningPort, std::move(outcome));
    }
  }
  outcome.Result = Kind::kPortsTaken;
  return RouterChooses(mapper, request, listeningPort, std::move(outcome));
}

PortMappingReport ReportPortMapping(const MappingOutcome& outcome, std::string_view echoAddress,
                                    std::uint16_t listeningPort) {
  using Kind = MappingOutcome::Kind;
  PortMappingReport report;
  report.LinkPort = listeningPort;
  const std::string ng = std::string(kPortMappingPrefix) + "NG ";
  const std::string& routerExternal = outcome.Router.ExternalAddress;
  switch (outcome.Result) {
    case Kind::kMapped:
      break;
    case Kind::kNoRouter:
      report.Line = ng + "ルーターが見つかりません (ポート転送の問い合わせに応答なし)";
      return report;
    case Kind::kNoAnswer:
      report.Line = ng + "ルーターがポート転送の要求に応答しません";
      return report;
    case Kind::kRefused:
      report.Line = ng + "ルーターが断りました: " + outcome.Reason;
      return report;
    case Kind::kPortsTaken:
      report.Line =
          ng + "ポート " + PortList(outcome.TriedPorts) + " はルーターで他の転送に使われています";
      return report;
    case Kind::kNotInTime:
      report.Line = ng + "ルーターの応答が " + std::to_string(kPortMappingWait.count()) +
                    " 秒以内にありません";
      return report;
    case Kind::kRouterNotOnline:
      report.Line = ng + SecondNatText(routerExternal, echoAddress);
      return report;
  }
  // Mapped: the router's own external address must be the one the internet
  // sees, or another NAT stands between it and the internet.
  if (!routerExternal.empty() &&
      (routerExternal != echoAddress || IsPrivateOrSharedIPv4(routerExternal))) {
    report.Line = ng + SecondNatText(routerExternal, echoAddress);
    return report;
  }
  report.Works = true;
  report.LinkPort = outcome.Made.ExternalPort;
  report.Line = std::string(kPortMappingPrefix) + "OK " +
                MappingText(outcome.Router.Protocol, outcome.Made, echoAddress);
  return report;
}

std::string MappingNoticeLine(const MappingNotice& notice, std::string_view linkHost) {
  using Kind = MappingOutcome::Kind;
  const std::string prefix = kPortMappingPrefix;
  switch (notice.What) {
    case MappingNotice::Kind::kMappedAgain:
      return prefix + "ルーターから転送が消えたため、もう一度設定しました " +
             MappingText(notice.Protocol, notice.Made, linkHost);
    case MappingNotice::Kind::kFoundAgain:
      return prefix + "ルーターが応答しなくなったため、探し直して設定しました " +
             MappingText(notice.Protocol, notice.Made, linkHost);
    case MappingNotice::Kind::kLost:
      break;
  }
  std::string cause;
  switch (notice.Cause) {
    case Kind::kNoRouter:
      cause = "ルーターが見つかりません";
      break;
    case Kind::kRefused:
      cause = "ルーターが断りました: " + notice.Reason;
      break;
    case Kind::kPortsTaken:
      cause = "ポート " + std::to_string(notice.Made.ExternalPort) +
              " はルーターで他の転送に使われています";
      break;
    case Kind::kRouterNotOnline:
      cause = "ルーターがインターネット側に接続していません";
      break;
    case Kind::kMapped:
    case Kind::kNoAnswer:
    case Kind::kNotInTime:
      cause = "ルーターがポート転送の要求に応答しません";
      break;
  }
  return prefix + "NG 転送が失われました " +
         Endpoint(std::string(linkHost), notice.Made.ExternalPort) + " (" + cause + ")。" +
         std::to_string(kRenewalRetry.count()) + " 秒ごとに設定し直します";
}

}  // namespace nubrik
