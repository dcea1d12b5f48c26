#include "app/serve_mode.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "app/https_setup.h"
#include "app/obtained_https.h"
#include "common/access_log.h"
#include "common/app_info.h"
#include "common/secret_token.h"
#include "http/http_server.h"
#include "http/request_handler.h"
#include "platform/file_system.h"
#include "platform/global_ipv6_address.h"
#include "platform/port_mapper.h"
#include "platform/process.h"
#include "reach/address_watch.h"
#include "reach/file_url.h"
#include "reach/link_family.h"
#include "reach/pinhole_keeper.h"
#include "reach/port_mapping_keeper.h"
#include "reach/port_mapping_rules.h"
#include "reach/reach_check.h"
#include "settings/server_settings.h"
#include "settings/settings_file.h"

namespace nubrik {
namespace {

enum class StartResult { kServing, kNotServing, kQuit };

// How long the file list (or the window) waits for the check from outside:
// a little more than the check takes at most.
constexpr int kReachWaitSeconds = kReachCheckLimits.totalMs / 1000 + 1;

// An IPv6 address as the system writes it, from a link's host "[...]".
std::string WithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// What the user is told when the address in links cannot be learnt.
const char* FailureText(LinkAddressFailure failure) {
  return failure == LinkAddressFailure::kNoRoute
             ? "既定の経路がないため、LANのアドレスがわかりません"
             : "IPの取得に失敗しました";
}

// Shown when the system refuses the listening port for want of rights, which
// its own error would call a port in use.
std::string PortDeniedText(std::uint16_t port) {
#ifdef _WIN32
  // Windows has no privileged ports: it denies a port that another program
  // holds for its exclusive use or that the system keeps out of use.
  return "ポート " + std::to_string(port) +
         " の使用をシステムが拒否しました (設定でほかのポートを選んでください)";
#else
  return "ポート " + std::to_string(port) +
         " を開くには管理者の権限が要ります (--port で 1024 以上のポートを選んでください)";
#endif
}

// Shown when a test would let the program reach the machine's real router.
constexpr char kRealRouterForbidden[] =
    "ポート転送は環境変数 NUBRIK_NO_ROUTER により禁止されています "
    "(PortMapping=0 か --no-map で止めてください)";

// The origin of the https:// links for the redirect of plain requests, read
// on connection threads: the start-up's link (its port is settled only once
// the server runs) until the address watch has one of its own.
class HttpsOrigin {
 public:
  explicit HttpsOrigin(const AddressWatch& watch) : watch_(watch) {}
  void Set(const LinkAddress& link) {
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = link;
  }
  // From now on plain requests are redirected (a certificate obtained
  // while serving comes after the server has started).
  void Enable() { enabled_ = true; }
  // Plain requests are served again: the links' new host has no
  // certificate, and a redirect would lead to a certificate for another.
  void Disable() { enabled_ = false; }
  // Empty until enabled.
  std::string Text() const {
    if (!enabled_) return std::string();
    LinkAddress link = watch_.Current();
    if (link.Host.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      link = link_;
    }
    // The links' own rule (brackets for IPv6, the port unless 443), without
    // the secret and the path's slash.
    link.Secret.clear();
    link.Https = true;
    std::string origin = MakeFileURL(link, std::string());
    origin.pop_back();
    return origin;
  }

 private:
  const AddressWatch& watch_;
  mutable std::mutex mutex_;
  LinkAddress link_;
  std::atomic<bool> enabled_{false};
};

// What the start-up found out about where the links' host comes from.
struct LinkSource {
  // The caller's address as the echo service sees it: the only address that
  // service can check, and the only one that is looked at again.
  bool fromEchoService = false;
  // The router's mapping works, so its reports of its external address count.
  bool routerReports = false;
  // The pinhole in the router's IPv6 firewall is open: the internet may
  // come in at this machine's global IPv6 address (else empty).
  std::string openIPv6;
};

StartResult StartUp(const RunRequest& request, FrontEnd& frontEnd, ServeState& state,
                    RequestHandler& handler, http::HttpServer& server,
                    std::optional<PortMappingKeeper>& keeper,
                    std::optional<PinholeKeeper>& pinholeKeeper, AddressWatch& watch,
                    HttpsOrigin& httpsOrigin, ObtainedHttps& obtained, LinkSource* source) {
  frontEnd.SetCaption(AppTitle());
  if (auto position = frontEnd.WindowPos()) {
    LoadStatusPos(*position);
    frontEnd.MoveWindow(*position);
  }
  frontEnd.AcceptDroppedFiles(state);

  // A relative argument taken as text would make the root the base folder
  // and publish some other file than the one named; so each is made absolute
  // first, as the system would resolve it now. An empty argument names
  // nothing (made absolute it would name the current folder).
  for (const auto& argument : request.Paths) {
    state.PublishedFiles.AddPath(argument.empty() ? argument
                                                  : platform::MakeAbsolutePath(argument));
  }
  if (state.PublishedFiles.Count() == 0) {
    frontEnd.ShowMessage(AppTitle(), "公開するファイルがありません");
    return StartResult::kQuit;
  }
  frontEnd.SetFileListCount(state.PublishedFiles.Count());

  const SecretChoice secret = ChooseSecret(ServerSettings.Secret, request.NewSecret);
  if (secret.NoRandom) {
    frontEnd.ShowMessage(AppTitle(), "乱数を取得できないため、秘密のアドレスを作れません");
    return StartResult::kQuit;
  }
  if (secret.SettingRefused) {
    // Closed all the same, but the links handed out before no longer work:
    // the user must hear why.
    frontEnd.ShowMessage(AppTitle(),
                         "設定ファイルの Secret が正しくありません (英数字、-、_ で22文字以上)。"
                         "今回限りのトークンでアドレスを作ります");
  }
  if (!secret.Token.empty()) state.PublishedFiles.SetIndexLinkBase("/" + secret.Token + "/");
  state.PublishedFiles.RebuildIndex();
  platform::Files().SetCurrentFolder(state.PublishedFiles.BaseFolder());

  // The router is asked beside the address lookup; the links wait for its
  // answer a bounded time, serving not at all.
  if (WantsPortMapping(ServerSettings.PortMapping, ServerSettings.Address, request.HostSource)) {
    if (platform::RealRouterForbidden()) {
      frontEnd.ShowMessage(AppTitle(), kRealRouterForbidden);
      return StartResult::kQuit;
    }
    // The router's reports reach the watch once it has started, and only
    // count when the mapping works.
    keeper.emplace(ServerSettings.Port, MappingCheckInterval(),
                   RouterAddressReports{AddressCheckInterval(), [&watch](const std::string& seen) {
                                          watch.RouterSaw(seen);
                                        }});
    // Beside it, the way in over IPv6, where the machine has a global
    // address (homes without an IPv4 way in have one).
    pinholeKeeper.emplace(ServerSettings.Port, MappingCheckInterval());
  }
  const auto mappingDeadline = std::chrono::steady_clock::now() + kPortMappingWait;

  const LinkAddressResult link =
      FindLinkAddress(ServerSettings.Address, request.HostSource, ServerSettings.Port);
  if (link.Failure != LinkAddressFailure::kNone) {
    frontEnd.ShowMessage(AppTitle(), FailureText(link.Failure));
    return StartResult::kQuit;
  }
  state.Link = link.Address;
  source->fromEchoService = link.FromEchoService;
  state.Link.Secret = secret.Token;
  handler.SetSecret(secret.Token);

  // A certificate that does not load leaves the run as it was without one.
  HttpsChoice https = ChooseHttps(ServerSettings);
  if (https.Message) frontEnd.ShowMessage(AppTitle(), *https.Message);
  if (https.Context) {
    state.Link.Https = true;
    httpsOrigin.Set(state.Link);
    httpsOrigin.Enable();
    server.SetTls(std::move(https.Context));
  } else {
    obtained.Prepare(ServerSettings, handler);
  }
  handler.SetHttpsOrigin([&httpsOrigin] { return httpsOrigin.Text(); });

  server.SetDefaultPort(ServerSettings.Port);
  http::ServerLimits limits;
  limits.maxConnectionsPerAddress = ServerSettings.MaxConnectionsPerAddress;
  server.SetLimits(limits);
  server.SetRateLimits({ServerSettings.MaxRate, ServerSettings.MaxRatePerAddress});
  std::optional<std::string> activationFailure;
  try {
    server.SetActive(true);
  } catch (const http::PortDeniedError& error) {
    activationFailure = PortDeniedText(error.Port());
  } catch (const http::ActivationError& error) {
    activationFailure = error.what();
  }
  if (activationFailure) {
    // Nothing listens for a mapping to lead to.
    if (keeper) keeper->Stop();
    if (pinholeKeeper) pinholeKeeper->Stop();
    frontEnd.AddressesReady(state);
    frontEnd.ShowError(*activationFailure);
    return StartResult::kNotServing;
  }
  std::optional<std::string> mappingLine;
  if (keeper) {
    const PortMappingReport report =
        ReportPortMapping(keeper->Settle(mappingDeadline), state.Link.Host, ServerSettings.Port);
    state.Link.Port = report.LinkPort;
    httpsOrigin.Set(state.Link);
    mappingLine = report.Line;
    source->routerReports = report.Works;
    // The user is told when the links die with a mapping that the router
    // lost, and when they work again, with the host that links carry now
    // (the address watch may have changed it since).
    if (report.Works) {
      keeper->Announce(
          [&frontEnd, &watch, startHost = state.Link.Host](const MappingNotice& notice) {
            const std::string host = watch.Current().Host;
            frontEnd.ShowServingLine(MappingNoticeLine(notice, host.empty() ? startHost : host));
          });
    }
  }
  std::optional<std::string> pinholeLine;
  if (pinholeKeeper) {
    const PinholeOutcome pinhole = pinholeKeeper->Settle(mappingDeadline);
    pinholeLine = PinholeLine(pinhole);
    if (PinholeWorks(pinhole)) source->openIPv6 = pinhole.Address;
    if (pinhole.Result == PinholeOutcome::Kind::kOpened) {
      pinholeKeeper->Announce([&frontEnd](const PinholeNotice& notice) {
        frontEnd.ShowServingLine(PinholeNoticeLine(notice));
      });
    }
  }
  // The front end gets the addresses once the checks from outside have
  // chosen the links' family (RunServeMode).
  // The mapping's verdict comes first among the lines about the links, the
  // IPv6 way in after it.
  if (mappingLine) frontEnd.ShowStartLine(*mappingLine);
  if (pinholeLine) frontEnd.ShowStartLine(*pinholeLine);
  return StartResult::kServing;
}

void ShutDown(FrontEnd& frontEnd, http::HttpServer& server,
              std::optional<PortMappingKeeper>& keeper, std::optional<PinholeKeeper>& pinholeKeeper,
              AddressWatch& watch, ObtainedHttps& obtained) {
  // An order under way ends (its temporary mapping goes with it) before
  // the address watch that may be waiting for it.
  obtained.Stop();
  // Nothing is told of the links any more; a check under way still has the
  // server to answer it.
  watch.Stop();
  // Every connection thread has ended before anything they read is released.
  server.SetActive(false);
  // The mapping goes at every ordinary end: nothing forwards to this machine
  // once it no longer serves.
  if (keeper) keeper->Stop();
  if (pinholeKeeper) pinholeKeeper->Stop();
  if (auto position = frontEnd.WindowPos()) {
    try {
      SaveStatusPos(*position);
    } catch (const SettingsWriteError& error) {
      frontEnd.ShowError(error.what());
    }
  }
}

// Starts the check from outside over `family` beside the server, which is
// serving already.
// `source`, when not empty, is the address the request leaves from.
std::future<ReachResult> StartReach(std::uint16_t port, ReachProbe& probe,
                                    platform::IpFamily family, const std::string& source = {}) {
  const std::string getIPURL = ServerSettings.GetIPURL;
  try {
    return std::async(std::launch::async, [getIPURL, port, &probe, family, source] {
      return CheckReach(getIPURL, port, probe, family, source);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the check runs here, within its own limits.
    std::promise<ReachResult> done;
    done.set_value(CheckReach(getIPURL, port, probe, family, source));
    return done.get_future();
  }
}

// Shows the check's line once it is there, or once `deadline` has passed,
// and gives its result. A check that is still running ends within its own
// limits; whoever holds `check` waits for it then.
ReachResult ShowReach(FrontEnd& frontEnd, std::future<ReachResult>& check,
                      std::chrono::steady_clock::time_point deadline, platform::IpFamily family) {
  ReachResult result = ReachCheckTooSlow(ServerSettings.GetIPURL, kReachWaitSeconds, family);
  if (check.wait_until(deadline) == std::future_status::ready) result = check.get();
  frontEnd.ShowStartLine(ReachLine(result));
  return result;
}

// The certificate follows the links' new host: the links to show, with the
// HTTPS line when there is one to tell.
struct FollowedHttps {
  LinkAddress Shown;
  std::optional<std::string> Line;
};
FollowedHttps FollowHttps(const LinkAddress& changed, ObtainedHttps& obtained,
                          HttpsOrigin& httpsOrigin) {
  // The new links are shown once a certificate for their host serves (or
  // its line says why not).
  FollowedHttps followed{changed, std::nullopt};
  const std::optional<ObtainedHttps::Started> https = obtained.Follow(changed.Host);
  if (!https) return followed;
  followed.Shown.Https = https->Serving;
  if (https->Serving) {
    httpsOrigin.Enable();
  } else {
    httpsOrigin.Disable();
  }
  followed.Line = https->Line;
  return followed;
}

// Looks at the links' host again while serving; a new one goes to the front
// end, and the check from outside is made again for it (after the start-up's
// own, which shares the probe).
void WatchAddress(FrontEnd& frontEnd, const LinkAddress& link, bool routerReports,
                  ReachProbe& probe, std::future<ReachResult>& startCheck, AddressWatch& watch,
                  ObtainedHttps& obtained, HttpsOrigin& httpsOrigin) {
  AddressWatch::Options options;
  options.routerReports = routerReports;
  options.interval = AddressCheckInterval();
  const std::string getIPURL = ServerSettings.GetIPURL;
  watch.Start(link, options,
              [&frontEnd, &probe, &startCheck, &obtained, &httpsOrigin, getIPURL](
                  const LinkAddress& changed, const std::string& line) {
                const FollowedHttps followed = FollowHttps(changed, obtained, httpsOrigin);
                frontEnd.LinkAddressChanged(followed.Shown, line);
                if (followed.Line) frontEnd.ShowServingLine(*followed.Line);
                if (startCheck.valid()) startCheck.wait();
                frontEnd.ShowServingLine(ReachLine(CheckReach(getIPURL, changed.Port, probe)));
              });
}

// Links to this machine's own IPv6 address follow it when it changes (a
// new prefix after the router restarted, or the provider renumbered): the
// pinhole moves first, so that the new links work once shown and an order
// of a certificate can be answered through it, and the check from outside
// is made again over IPv6 from the new address. The start-up's checks
// share the probe: they end first.
void WatchOwnIPv6(FrontEnd& frontEnd, const LinkAddress& link, std::optional<PinholeKeeper>& keeper,
                  ReachProbe& probe, std::future<ReachResult>& startCheck,
                  std::future<ReachResult>& startCheckIPv6, AddressWatch& watch,
                  ObtainedHttps& obtained, HttpsOrigin& httpsOrigin) {
  AddressWatch::Options options;
  options.interval = AddressCheckInterval();
  options.ownIPv6 = [] { return platform::StableGlobalIPv6Address(); };
  const std::string getIPURL = ServerSettings.GetIPURL;
  watch.Start(link, options,
              [&frontEnd, &keeper, &probe, &startCheck, &startCheckIPv6, &obtained, &httpsOrigin,
               getIPURL](const LinkAddress& changed, const std::string& line) {
                const std::string address = WithoutBrackets(changed.Host);
                std::optional<std::string> pinholeLine;
                if (keeper) {
                  const std::optional<PinholeOutcome> moved =
                      keeper->MoveTo(address, std::chrono::steady_clock::now() + kPortMappingWait);
                  if (moved && !PinholeWorks(*moved)) pinholeLine = PinholeLine(*moved);
                }
                const FollowedHttps followed = FollowHttps(changed, obtained, httpsOrigin);
                frontEnd.LinkAddressChanged(followed.Shown, line);
                if (pinholeLine) frontEnd.ShowServingLine(*pinholeLine);
                if (followed.Line) frontEnd.ShowServingLine(*followed.Line);
                if (startCheck.valid()) startCheck.wait();
                if (startCheckIPv6.valid()) startCheckIPv6.wait();
                frontEnd.ShowServingLine(ReachLine(
                    CheckReach(getIPURL, changed.Port, probe, platform::IpFamily::kV6, address)));
              });
}

// What decides whether the links' host gets a certificate, but the way in.
HttpsSituation SituationOf(const RunRequest& request, const LinkAddress& link) {
  HttpsSituation situation;
  situation.Https = ServerSettings.HTTPS;
  situation.CertificateFileNamed = !ServerSettings.CertificateFile.empty();
  situation.Host = link.Host;
  situation.HostChosen = ParseChosenAddress(ServerSettings.Address).has_value();
  situation.Lan = !situation.HostChosen && request.HostSource == LinkHostSource::kLan;
  return situation;
}

// The HTTPS line after the reachability lines, and https:// links while a
// certificate serves; with NG the links stay http:// and serving goes on.
void ShowObtainedHttps(FrontEnd& frontEnd, ServeState& state, ObtainedHttps& obtained,
                       HttpsOrigin& httpsOrigin, const HttpsSituation& situation,
                       bool mapOnRouter) {
  const std::optional<ObtainedHttps::Started> started =
      obtained.Start(situation, ServerSettings, mapOnRouter,
                     [&frontEnd](const std::string& line) { frontEnd.ShowServingLine(line); });
  if (!started) return;
  frontEnd.ShowStartLine(started->Line);
  if (!started->Serving) return;
  state.Link.Https = true;
  httpsOrigin.Set(state.Link);
  httpsOrigin.Enable();
}

}  // namespace

Outcome RunServeMode(const RunRequest& request, FrontEnd& frontEnd) {
  ServeState state;
  ReachProbe probe;
  http::HttpServer IdHTTPServer1;
  RequestHandler handler(state.PublishedFiles, TheAccessLog(), &probe);
  IdHTTPServer1.SetOnCommandGet(
      [&handler](const http::RequestInfo& request, http::ResponseInfo& response) {
        handler.IdHTTPServer1CommandGet(request, response);
      });
  IdHTTPServer1.SetOnDisconnect([&handler](const http::ClosedConnection& closed) {
    handler.IdHTTPServer1Disconnect(closed);
  });

  // Declared before the keeper, whose thread reports to it, and stopped first.
  AddressWatch watch;
  HttpsOrigin httpsOrigin(watch);
  std::optional<PortMappingKeeper> keeper;
  std::optional<PinholeKeeper> pinholeKeeper;
  ObtainedHttps obtained(IdHTTPServer1);
  state.Transfers = &IdHTTPServer1;
  LinkSource source;
  const StartResult result = StartUp(request, frontEnd, state, handler, IdHTTPServer1, keeper,
                                     pinholeKeeper, watch, httpsOrigin, obtained, &source);
  std::future<ReachResult> reach;
  std::future<ReachResult> reachIPv6;
  if (result == StartResult::kServing && source.fromEchoService) {
    // Both checks at once: over IPv4 with the port that the router
    // forwards, when one was mapped; over IPv6, where a pinhole is open,
    // with the listening port.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kReachWaitSeconds);
    reach = StartReach(state.Link.Port, probe, platform::IpFamily::kV4);
    std::optional<IPv6Link> ipv6;
    if (!source.openIPv6.empty()) {
      // From the address the pinhole leads to: the system would leave from
      // a privacy address, where nothing comes in.
      reachIPv6 = StartReach(ServerSettings.Port, probe, platform::IpFamily::kV6, source.openIPv6);
      ipv6 = IPv6Link{source.openIPv6, ServerSettings.Port};
    }
    const ReachResult ipv4Check = ShowReach(frontEnd, reach, deadline, platform::IpFamily::kV4);
    if (ipv6) {
      ipv6->Check = ShowReach(frontEnd, reachIPv6, deadline, platform::IpFamily::kV6).Verdict;
    }
    const LinkAddress found = state.Link;
    state.Link = ChooseLinkAddress(found, true, ipv4Check.Verdict, ipv6);
    HttpsSituation situation = SituationOf(request, state.Link);
    situation.ThroughOwnMapping = (source.routerReports && state.Link.Host == found.Host) ||
                                  (!source.openIPv6.empty() && state.Link.Host != found.Host);
    ShowObtainedHttps(frontEnd, state, obtained, httpsOrigin, situation, source.routerReports);
    frontEnd.AddressesReady(state);
    // The echo service tells the IPv4 address again; this machine's own
    // IPv6 address is read from the system.
    if (state.Link.Host == found.Host) {
      WatchAddress(frontEnd, state.Link, source.routerReports, probe, reach, watch, obtained,
                   httpsOrigin);
    } else {
      WatchOwnIPv6(frontEnd, state.Link, pinholeKeeper, probe, reach, reachIPv6, watch, obtained,
                   httpsOrigin);
    }
  } else if (result == StartResult::kServing) {
    ShowObtainedHttps(frontEnd, state, obtained, httpsOrigin, SituationOf(request, state.Link),
                      source.routerReports);
    frontEnd.AddressesReady(state);
  }
  if (result != StartResult::kQuit) frontEnd.RunUntilQuit(state, result == StartResult::kServing);
  ShutDown(frontEnd, IdHTTPServer1, keeper, pinholeKeeper, watch, obtained);
  return result == StartResult::kServing ? Outcome::kDone : Outcome::kFailed;
}

}  // namespace nubrik
