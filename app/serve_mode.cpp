#include "app/serve_mode.h"

#include <chrono>
#include <optional>

#include "app/port_mapping_keeper.h"
#include "common/access_log.h"
#include "common/app_info.h"
#include "common/port_mapping_rules.h"
#include "common/secret_token.h"
#include "common/server_settings.h"
#include "common/settings_file.h"
#include "http/http_server.h"
#include "http/request_handler.h"
#include "platform/file_system.h"
#include "platform/port_mapper.h"
#include "platform/process.h"

namespace nubrik {
namespace {

enum class StartResult { kServing, kNotServing, kQuit };

// What the user is told when the address in links cannot be learnt.
const char* FailureText(LinkAddressFailure failure) {
  return failure == LinkAddressFailure::kNoRoute
             ? "既定の経路がないため、LANのアドレスがわかりません"
             : "IPの取得に失敗しました";
}

// Shown when a test would let the program reach the machine's real router.
constexpr char kRealRouterForbidden[] =
    "ポート転送は環境変数 NUBRIK_NO_ROUTER により禁止されています "
    "(PortMapping=0 か --no-map で止めてください)";

StartResult StartUp(const RunRequest& request, FrontEnd& frontEnd, ServeState& state,
                    RequestHandler& handler, http::HttpServer& server,
                    std::optional<PortMappingKeeper>& keeper) {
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
    keeper.emplace(ServerSettings.Port);
  }
  const auto mappingDeadline = std::chrono::steady_clock::now() + kPortMappingWait;

  const LinkAddressResult link =
      FindLinkAddress(ServerSettings.Address, request.HostSource, ServerSettings.Port);
  if (link.Failure != LinkAddressFailure::kNone) {
    frontEnd.ShowMessage(AppTitle(), FailureText(link.Failure));
    return StartResult::kQuit;
  }
  state.Link = link.Address;
  state.Link.Secret = secret.Token;
  handler.SetSecret(secret.Token);

  server.SetDefaultPort(ServerSettings.Port);
  try {
    server.SetActive(true);
  } catch (const http::ActivationError& error) {
    // Nothing listens for a mapping to lead to.
    if (keeper) keeper->Stop();
    frontEnd.AddressesReady(state);
    frontEnd.ShowError(error.what());
    return StartResult::kNotServing;
  }
  if (keeper) {
    const PortMappingReport report =
        ReportPortMapping(keeper->Settle(mappingDeadline), state.Link.Host, ServerSettings.Port);
    state.Link.Port = report.LinkPort;
    state.PortMappingLine = report.Line;
  }
  frontEnd.AddressesReady(state);
  return StartResult::kServing;
}

void ShutDown(FrontEnd& frontEnd, http::HttpServer& server,
              std::optional<PortMappingKeeper>& keeper) {
  // Every connection thread has ended before anything they read is released.
  server.SetActive(false);
  // The mapping goes at every ordinary end: nothing forwards to this machine
  // once it no longer serves.
  if (keeper) keeper->Stop();
  if (auto position = frontEnd.WindowPos()) {
    try {
      SaveStatusPos(*position);
    } catch (const SettingsWriteError& error) {
      frontEnd.ShowError(error.what());
    }
  }
}

}  // namespace

Outcome RunServeMode(const RunRequest& request, FrontEnd& frontEnd) {
  ServeState state;
  http::HttpServer IdHTTPServer1;
  RequestHandler handler(state.PublishedFiles, TheAccessLog());
  IdHTTPServer1.SetOnCommandGet(
      [&handler](const http::RequestInfo& request, http::ResponseInfo& response) {
        handler.IdHTTPServer1CommandGet(request, response);
      });
  IdHTTPServer1.SetOnDisconnect(
      [&handler](const std::string& peer) { handler.IdHTTPServer1Disconnect(peer); });

  std::optional<PortMappingKeeper> keeper;
  const StartResult result = StartUp(request, frontEnd, state, handler, IdHTTPServer1, keeper);
  if (result != StartResult::kQuit) frontEnd.RunUntilQuit(state, result == StartResult::kServing);
  ShutDown(frontEnd, IdHTTPServer1, keeper);
  return result == StartResult::kServing ? Outcome::kDone : Outcome::kFailed;
}

}  // namespace nubrik
