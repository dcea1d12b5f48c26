// Certificates from an ACME CA through the acme/ client: the account key
// kept in the store (made at the first order), the checks answered by this
// program's server (router_challenge_responder.h).
#include <cstdlib>
#include <string>

#include "certificate/certificate_source.h"
#include "certificate/router_challenge_responder.h"
#include "common/text_to_int.h"

namespace nubrik {
namespace {

// The CA's answers within this; an order takes OrderOptions.TimeLimit.
constexpr int kTransportTimeoutMs = 15000;

class AcmeCertificateSource final : public CertificateSource {
 public:
  explicit AcmeCertificateSource(const AcmeSourceSetup& setup) : setup_(setup) {}

  std::string Directory() const override { return setup_.Directory; }

  acme::OrderResult Obtain(const acme::Identifier& identifier,
                           const std::atomic<bool>* cancel) override {
    std::unique_ptr<acme::AccountKey> key = AccountKey();
    if (!key) {
      // Nothing was asked of the CA: the line says what went wrong here.
      acme::OrderResult failed;
      failed.Detail = "アカウントの鍵を作れないか保存できません: " + setup_.Store->AccountKeyPath();
      return failed;
    }
    std::unique_ptr<acme::Transport> transport = acme::MakeHttpsTransport(kTransportTimeoutMs);
    acme::Client client(setup_.Directory, *key, *transport);
    RouterChallengeResponder responder(*setup_.Board, setup_.ListeningPort, setup_.MapOnRouter);
    acme::OrderOptions options;
    if (const char* seconds = std::getenv(kCertificateLifetimeVariable)) {
      if (auto lifetime = TextToInt(seconds); lifetime && *lifetime > 0) {
        options.NotAfter = std::chrono::system_clock::now() + std::chrono::seconds(*lifetime);
      }
    }
    return client.Obtain(identifier, responder, options, cancel);
  }

 private:
  // The stored key, else a new one that is stored before it is used: an
  // account whose key is lost cannot be reached again.
  std::unique_ptr<acme::AccountKey> AccountKey() {
    if (std::optional<std::string> pem = setup_.Store->AccountKeyPem()) {
      if (auto key = acme::AccountKey::FromPem(*pem)) return key;
    }
    std::unique_ptr<acme::AccountKey> made = acme::AccountKey::Generate();
    if (!made || !setup_.Store->SaveAccountKey(made->Pem())) return nullptr;
    return made;
  }

  AcmeSourceSetup setup_;
};

}  // namespace

std::unique_ptr<CertificateSource> MakeAcmeCertificateSource(const AcmeSourceSetup& setup) {
  return std::make_unique<AcmeCertificateSource>(setup);
}

}  // namespace nubrik
