// Obtaining a certificate from an ACME CA (RFC 8555), for an IP address
// (RFC 8738) or a host name: the account, the order, the proof of control
// through the caller's server, the certificate signing request and the
// download of the chain. One order at a time; the caller's thread waits.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acme/acme_transport.h"

namespace nubrik::acme {

// The account's key: P-256, kept by the caller as PEM (PKCS#8).
class AccountKey {
 public:
  // Null when the system cannot make a key (no randomness).
  static std::unique_ptr<AccountKey> Generate();
  // Null when `pem` holds no P-256 private key.
  static std::unique_ptr<AccountKey> FromPem(const std::string& pem);
  virtual ~AccountKey() = default;
  virtual std::string Pem() const = 0;
};

struct Identifier {
  enum class Kind { kIp, kDns };
  Kind Type = Kind::kIp;
  // "203.0.113.7", "2001:db8::2" (no brackets), or "files.example.org".
  std::string Value;
};

enum class ChallengeKind { kHttp01, kTlsAlpn01 };

// The certificate that answers a tls-alpn-01 challenge: self-signed, naming
// the identifier, with the acmeIdentifier extension over the key
// authorization's SHA-256 (RFC 8737).
struct ChallengeCertificate {
  std::string CertificatePem;
  std::string KeyPem;
};
std::optional<ChallengeCertificate> MakeTlsAlpnCertificate(const Identifier& identifier,
                                                           const std::string& keyAuthorization);

// What the caller's server does while the CA checks: http-01 answers
// GET /.well-known/acme-challenge/<token> with the key authorization;
// tls-alpn-01 answers the "acme-tls/1" protocol with the challenge
// certificate. Both on the port that the CA reaches (80 or 443 outside).
class ChallengeResponder {
 public:
  virtual ~ChallengeResponder() = default;
  // The kinds that the caller can answer for this order, best first
  // (the temporary router mapping for port 80 or 443 is made here).
  virtual std::vector<ChallengeKind> Answerable(const Identifier& identifier) = 0;
  // Makes the answer available; false when it cannot (the order then tries
  // the next answerable kind, else fails).
  virtual bool Publish(ChallengeKind kind, const Identifier& identifier, const std::string& token,
                       const std::string& keyAuthorization) = 0;
  // The check is over (passed or not): the answer and any temporary
  // mapping go.
  virtual void Withdraw(ChallengeKind kind, const std::string& token) = 0;
};

struct OrderOptions {
  // Asked for when the directory offers it and the identifier is an
  // address ("shortlived" at Let's Encrypt).
  std::string Profile = "shortlived";
  // The certificate's end, asked in the order; unset: the CA's choice.
  // Tests use it to make a certificate that needs renewing soon.
  std::optional<std::chrono::system_clock::time_point> NotAfter;
  // The whole order (challenges included) ends within this.
  std::chrono::seconds TimeLimit{120};
};

struct IssuedCertificate {
  std::string ChainPem;  // the certificate, then the chain
  std::string KeyPem;    // its own key (P-256), not the account's
  std::chrono::system_clock::time_point NotBefore;
  std::chrono::system_clock::time_point NotAfter;
  // The issuer's name for the user: its organization, else its common
  // name ("Let's Encrypt", "Pebble Intermediate CA 1a2b3c").
  std::string IssuerName;
};

enum class OrderFailure {
  kNone,
  kUnreachable,      // the directory did not answer (name, connection, TLS)
  kRefused,          // the CA refused (problem document in Detail)
  kRateLimited,      // urn:ietf:params:acme:error:rateLimited
  kNotForwarded,     // no challenge kind could be published
  kChallengeFailed,  // the CA could not reach the answer (its reason in Detail)
  kTimedOut,
  kCancelled,
};

struct OrderResult {
  std::optional<IssuedCertificate> Certificate;
  OrderFailure Failure = OrderFailure::kNone;
  std::string Detail;  // the CA's own words, when it gave some
};

class Client {
 public:
  Client(std::string directoryUrl, const AccountKey& key, Transport& transport);
  // Finds or makes the account for the key (agreeing to the CA's terms),
  // orders a certificate for `identifier`, proves control through
  // `responder`, and downloads the chain. `cancel` set: ends soon with
  // kCancelled.
  OrderResult Obtain(const Identifier& identifier, ChallengeResponder& responder,
                     const OrderOptions& options, const std::atomic<bool>* cancel = nullptr);

 private:
  std::string directoryUrl_;
  const AccountKey& key_;
  Transport& transport_;
};

}  // namespace nubrik::acme
