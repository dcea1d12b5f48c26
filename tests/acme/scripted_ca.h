// An ACME CA in process, behind the client's Transport: it checks every
// request as a CA would (each JWS's signature with OpenSSL, its nonce, URL
// and key or account), keeps to a script of answers, and issues real
// certificates from its own key.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acme/acme_transport.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace nubrik::acme::testing {

inline constexpr const char* kDirectoryUrl = "https://ca.test/directory";

struct CaScript {
  std::vector<std::string> Profiles = {};  // the directory's meta.profiles
  std::vector<std::string> Offered = {"http-01", "tls-alpn-01"};
  int BadNonces = 0;  // POSTs answered "badNonce" first
  // An endpoint ("newAccount", "newOrder", "challenge", "finalize") that
  // answers with a problem document of this type and detail.
  std::string ProblemAt = {};
  std::string ProblemType = {};
  std::string ProblemDetail = {};
  // How the authorization ends once its challenge started: "valid",
  // "invalid", or "never" (stays pending).
  std::string AuthorizationEnd = "valid";
  int PendingPolls = 0;         // polls answered "pending" before the end
  std::string RetryAfter = {};  // on every pending authorization
  bool Unreachable = false;
  bool IssuerWithOrganization = true;
};

class ScriptedCa : public Transport {
 public:
  explicit ScriptedCa(CaScript script);
  ~ScriptedCa() override;

  TransportResponse Get(const std::string& url) override;
  TransportResponse Head(const std::string& url) override;
  TransportResponse PostJose(const std::string& url, const std::string& body) override;

  // What the CA saw that no CA would accept: a bad signature, a reused
  // nonce, a wrong URL in the header. Empty when the client kept the rules.
  const std::vector<std::string>& Faults() const { return faults_; }
  const std::optional<nlohmann::json>& NewOrderPayload() const { return newOrder_; }
  // The challenge types the client asked the CA to check.
  const std::vector<std::string>& StartedChallenges() const { return started_; }
  // The tokens handed out, by challenge type.
  const std::map<std::string, std::string>& Tokens() const { return tokens_; }
  const std::vector<std::chrono::steady_clock::time_point>& PendingPollTimes() const {
    return pendingPolls_;
  }
  // The finalized request's names: "IP:..." or "DNS:..." from its
  // subjectAltName, and its subject's common name.
  const std::vector<std::string>& RequestedNames() const { return requestedNames_; }
  const std::string& RequestedCommonName() const { return requestedCommonName_; }
  // The account key's thumbprint as the CA computes it from the JWK.
  const std::string& AccountThumbprint() const { return accountThumbprint_; }
  int NonceFetches() const { return nonceFetches_; }
  std::chrono::system_clock::time_point IssuedNotBefore() const { return notBefore_; }
  std::chrono::system_clock::time_point IssuedNotAfter() const { return notAfter_; }

 private:
  TransportResponse Answer(int status, const nlohmann::json& body);
  TransportResponse Problem(int status, const std::string& type, const std::string& detail);
  TransportResponse Route(const std::string& url, const nlohmann::json& payload, bool postAsGet);
  nlohmann::json Authorization();
  nlohmann::json Order();
  std::string Issue(const std::string& csrDer);
  void Fault(const std::string& what) { faults_.push_back(what); }

  CaScript script_;
  std::vector<std::string> faults_;
  std::vector<std::string> nonces_;
  int nextNonce_ = 0;
  int nonceFetches_ = 0;
  EVP_PKEY* accountKey_ = nullptr;
  std::string accountThumbprint_;
  std::optional<nlohmann::json> newOrder_;
  std::vector<std::string> started_;
  std::map<std::string, std::string> tokens_;
  std::vector<std::chrono::steady_clock::time_point> pendingPolls_;
  int pendingLeft_ = 0;
  std::string orderStatus_ = "none";
  bool processingShown_ = false;
  std::vector<std::string> requestedNames_;
  std::string requestedCommonName_;
  std::string chain_;
  EVP_PKEY* caKey_ = nullptr;
  X509* caCertificate_ = nullptr;
  std::chrono::system_clock::time_point notBefore_;
  std::chrono::system_clock::time_point notAfter_;
};

}  // namespace nubrik::acme::testing
