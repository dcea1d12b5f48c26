/*
 * Carries a certificate the program orders for itself from the first check to renewal. Prepare
 * puts a challenge-only TLS context on the server and has to come before Start, which first weighs
 * the reasons not to order, then builds the store, the source and the keeper and obtains the
 * certificate. The challenge board is shared by the request handler, the TLS contexts and the
 * source, so both kinds of check are answered from one place. Follow and Stop work through the
 * keeper and do nothing until Start has made one.
 */
#include "app/obtained_https.h"

#include <cstdlib>

#include "platform/port_mapper.h"
#include "settings/settings_file.h"
#include "tls/tls_server.h"

namespace nubrik {
namespace {

// Shown when a test would let the program reach the real CA.
constexpr char kRealCaForbidden[] =
    "HTTPS: NG 認証局への接続は環境変数 NUBRIK_NO_ROUTER により禁止されています "
    "(AcmeDirectory でほかの認証局を指定するか HTTPS=0 で止めてください)";

std::string WithoutBrackets(const std::string& host) {
  // "[2001:db8::1]" becomes "2001:db8::1"; an IPv4 address and a bare "[]" come back unchanged.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

ObtainedHttps::ObtainedHttps(http::HttpServer& server)
    : server_(server), board_(std::make_shared<http::ChallengeBoard>()) {}

ObtainedHttps::~ObtainedHttps() { Stop(); }

void ObtainedHttps::Prepare(const ServerSettingsRecord& settings, RequestHandler& handler) {
  if (settings.HTTPS == false || !settings.CertificateFile.empty()) return;
  prepared_ = true;
  handler.SetChallengeBoard(board_.get());
  server_.SetTls(tls::MakeChallengeContext(board_));
}

std::optional<ObtainedHttps::Started> ObtainedHttps::Start(const HttpsSituation& situation,
                                                           const ServerSettingsRecord& settings,
                                                           bool mapOnRouter,
                                                           CertificateKeeper::Tell tell) {
  const std::optional<acme::Identifier> identifier = AcmeIdentifierFor(situation);
  if (!identifier) return std::nullopt;
  // Without Prepare, neither the request handler nor the TLS side has the board to answer a check
  // from.
  if (!prepared_) return std::nullopt;
  // The test harness keeps every run off the real network, the built-in
  // CA included (as the real router: platform::RealRouterForbidden).
  if (settings.AcmeDirectory == kDefaultAcmeDirectory &&
      std::getenv(platform::kNoRouterVariable) != nullptr) {
    return Started{kRealCaForbidden, false};
  }
  // No way for the CA to reach the check: nothing is ordered (a failed
  // order counts against the CA's limits).
  if (AnswerableKinds(*identifier, settings.Port, mapOnRouter).empty()) {
    acme::OrderResult unanswerable;
    unanswerable.Failure = acme::OrderFailure::kNotForwarded;
    return Started{HttpsFailureLine(unanswerable, *identifier), false};
  }
  // Filled before the source is made, because the source is given its address.
  store_.emplace(SettingsFilePath());
  source_ = MakeAcmeCertificateSource(
      {settings.AcmeDirectory, &*store_, board_.get(), settings.Port, mapOnRouter});
  keeper_ = std::make_unique<CertificateKeeper>(
      *source_, *store_, [this](const acme::IssuedCertificate& certificate) {
        // Runs when the keeper has a certificate to put into service. A PEM pair that does not
        // load returns false and leaves the server's current context in place. The board goes into
        // the new context too, so that later checks can still be answered over TLS.
        tls::LoadResult loaded =
            tls::LoadServerContextPem({certificate.ChainPem, certificate.KeyPem}, board_);
        if (!loaded.Context) return false;
        server_.SetTls(std::move(loaded.Context));
        return true;
      });
  // The first certificate is obtained before renewal starts, and renewal starts even when this
  // attempt failed.
  const CertificateKeeper::Outcome outcome = keeper_->Obtain(*identifier);
  keeper_->StartRenewal(std::move(tell));
  return Started{outcome.Line, outcome.Serving};
}

std::optional<ObtainedHttps::Started> ObtainedHttps::Follow(const std::string& host) {
  if (!keeper_) return std::nullopt;
  const CertificateKeeper::Outcome outcome =
      keeper_->Obtain({acme::Identifier::Kind::kIp, WithoutBrackets(host)});
  return Started{outcome.Line, outcome.Serving};
}

void ObtainedHttps::Stop() {
  // Null when Start returned early. The destructor comes here too, so the keeper may be stopped
  // twice.
  if (keeper_) keeper_->Stop();
}

}  // namespace nubrik
