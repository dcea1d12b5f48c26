// Where the run's certificates come from: an ACME order in the program, a
// scripted source in tests. One order at a time; the caller's thread waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "acme/acme_client.h"
#include "certificate/certificate_store.h"
#include "http/challenge_board.h"

namespace nubrik {

class CertificateSource {
 public:
  virtual ~CertificateSource() = default;
  // The directory whose certificates it gives (kept beside each one).
  virtual std::string Directory() const = 0;
  virtual acme::OrderResult Obtain(const acme::Identifier& identifier,
                                   const std::atomic<bool>* cancel) = 0;
};

struct AcmeSourceSetup {
  std::string Directory;
  const CertificateStore* Store = nullptr;
  // Where the answers to the CA's checks go; the server serves them.
  http::ChallengeBoard* Board = nullptr;
  std::uint16_t ListeningPort = 0;
  // The router may be asked for the temporary mapping of port 80 or 443.
  bool MapOnRouter = false;
};

std::unique_ptr<CertificateSource> MakeAcmeCertificateSource(const AcmeSourceSetup& setup);

}  // namespace nubrik
