// The run's certificate when the program obtains it for itself: the port
// answers the CA's checks from the start (plain-HTTP ones through the
// request handler, "acme-tls/1" ones before any certificate is loaded),
// the certificate is obtained once the links are settled, and it is kept,
// renewed and followed to a new external address while serving.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "certificate/certificate_keeper.h"
#include "certificate/certificate_source.h"
#include "certificate/certificate_store.h"
#include "certificate/https_rules.h"
#include "http/challenge_board.h"
#include "http/http_server.h"
#include "http/request_handler.h"
#include "settings/server_settings.h"

namespace nubrik {

class ObtainedHttps {
 public:
  explicit ObtainedHttps(http::HttpServer& server);
  ~ObtainedHttps();

  // Before the server starts: makes the port ready for the CA's checks
  // unless HTTPS is off or a certificate file is named.
  void Prepare(const ServerSettingsRecord& settings, RequestHandler& handler);

  struct Started {
    std::string Line;  // "HTTPS: OK ..." or "HTTPS: NG ..."
    bool Serving = false;
  };
  // Once the links are settled: nothing when no certificate is wanted for
  // them; else the certificate is in service (Serving) or the line says
  // why not. Renewal lines go to `tell` from then on.
  std::optional<Started> Start(const HttpsSituation& situation,
                               const ServerSettingsRecord& settings, bool mapOnRouter,
                               CertificateKeeper::Tell tell);

  // The links' host changed (an address in URL form): a certificate for it
  // is put into service first. Nothing when no certificate is kept.
  std::optional<Started> Follow(const std::string& host);

  void Stop();

 private:
  http::HttpServer& server_;
  std::shared_ptr<http::ChallengeBoard> board_;
  bool prepared_ = false;
  std::optional<CertificateStore> store_;
  std::unique_ptr<CertificateSource> source_;
  std::unique_ptr<CertificateKeeper> keeper_;
};

}  // namespace nubrik
