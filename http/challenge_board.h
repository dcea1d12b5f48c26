// The answers to a certificate authority's checks while an order is under
// way: key authorizations by token for the plain-HTTP check (answered by
// the request handler), and the certificate for the "acme-tls/1" check
// (shown by the TLS handshake). Written by the thread that runs the order,
// read by connection threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tls/tls_server.h"

namespace nubrik::http {

class ChallengeBoard final : public tls::AlpnChallengeSource {
 public:
  void PostToken(const std::string& token, const std::string& keyAuthorization);
  void RemoveToken(const std::string& token);
  // The key authorization for `path` when it is the challenge path
  // followed by a posted token; nothing else answers.
  std::optional<std::string> AnswerFor(std::string_view path) const;

  void PostCertificate(tls::PemCertificate certificate);
  void RemoveCertificate();
  std::optional<tls::PemCertificate> AlpnChallengeCertificate() const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> tokens_;
  std::optional<tls::PemCertificate> certificate_;
};

}  // namespace nubrik::http
