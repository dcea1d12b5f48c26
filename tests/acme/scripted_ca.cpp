/*
 * Plays the server's side of ACME in memory, choosing each reply by URL. POSTs enter through
 * PostJose, which checks envelope, nonce, key and signature, then passes the decoded payload to
 * Route. Route moves one account, order and authorization along: a started challenge arms the
 * countdown that Authorization runs, its outcome makes the order ready, finalize has Issue sign
 * the CSR, and the certificate URL returns the stored chain. Recording a fault doesn't by itself
 * stop a request, so a test has to look at the faults as well as the outcome.
 */
#include "acme/scripted_ca.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "acme/jose.h"

namespace nubrik::acme::testing {
namespace {

using nlohmann::json;

constexpr const char* kBase = "https://ca.test/";
constexpr const char* kAccountUrl = "https://ca.test/account/1";
constexpr const char* kError = "urn:ietf:params:acme:error:";

std::string Url(const std::string& path) { return std::string(kBase) + path; }

// Rebuilds a public P-256 key from its JWK. Returns null for another kind of key or a malformed
// coordinate; otherwise the caller owns the key.
EVP_PKEY* KeyFromJwk(const json& jwk) {
  if (!jwk.is_object() || jwk.value("kty", "") != "EC" || jwk.value("crv", "") != "P-256") {
    return nullptr;
  }
  const auto x = Base64UrlDecode(jwk.value("x", ""));
  const auto y = Base64UrlDecode(jwk.value("y", ""));
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  // An uncompressed EC point is the byte 4, then x and y: 1 + 32 + 32 = 65 bytes. The builder
  // keeps pointers to what is pushed, so point has to live until OSSL_PARAM_BLD_to_param has
  // copied it.
  const std::string point = std::string("\x04", 1) + *x + *y;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  if (context == nullptr || EVP_PKEY_fromdata_init(context) != 1 ||
      EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  return key;
}

// ES256's r||s, checked the way a CA does: as a DER ECDSA signature.
bool VerifyEs256(EVP_PKEY* key, const std::string& input, const std::string& raw) {
  if (raw.size() != 64) return false;
  ECDSA_SIG* signature = ECDSA_SIG_new();
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  ECDSA_SIG_set0(signature, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer, freed below with OPENSSL_free. The length varies, as
  // DER drops leading zeros and puts a zero byte before a number whose top bit is set.
  const int length = i2d_ECDSA_SIG(signature, &der);
  ECDSA_SIG_free(signature);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok =
      length > 0 && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(context, der, static_cast<std::size_t>(length),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(context);
  OPENSSL_free(der);
  return ok;
}

std::string Pem(X509* certificate) {
  BIO* memory = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(memory, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(memory);
  return pem;
}

// The text carries OpenSSL's label for the kind of name, such as "DNS:" before a host name or "IP
// Address:" before an address.
std::string NameText(const GENERAL_NAME* name) {
  BIO* memory = BIO_new(BIO_s_mem());
  GENERAL_NAME_print(memory, const_cast<GENERAL_NAME*>(name));
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(memory);
  return text;
}

}  // namespace

// Makes the self-signed root that signs the leaf in Issue. Version 2 stands for X.509 v3, since
// versions count from zero, and signing comes last because the signature covers the fields set
// before it.
ScriptedCa::ScriptedCa(CaScript script) : script_(std::move(script)) {
  caKey_ = EVP_EC_gen("P-256");
  caCertificate_ = X509_new();
  X509_set_version(caCertificate_, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(caCertificate_), 1);
  X509_NAME* name = X509_get_subject_name(caCertificate_);
  // Issue copies this name into the leaf as its issuer, so the script decides whether a client
  // finds an organization there or just the common name.
  if (script_.IssuerWithOrganization) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Scripted Test CA"), -1, -1,
                               0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Scripted Root 7"), -1, -1, 0);
  X509_set_issuer_name(caCertificate_, name);
  X509_gmtime_adj(X509_getm_notBefore(caCertificate_), -3600);
  X509_gmtime_adj(X509_getm_notAfter(caCertificate_), 30L * 24 * 3600);
  X509_set_pubkey(caCertificate_, caKey_);
  X509_sign(caCertificate_, caKey_, EVP_sha256());
}

ScriptedCa::~ScriptedCa() {
  X509_free(caCertificate_);
  EVP_PKEY_free(caKey_);
  EVP_PKEY_free(accountKey_);
}

// Puts a fresh nonce in the reply and in nonces_, where PostJose later looks it up. As Problem is
// built on this too, a refused client already has the nonce for its retry.
TransportResponse ScriptedCa::Answer(int status, const json& body) {
  TransportResponse response;
  response.Status = status;
  response.Headers.emplace("replay-nonce",
                           nonces_.emplace_back("n0nce" + std::to_string(nextNonce_++)));
  response.Headers.emplace("content-type", "application/json");
  response.Body = body.dump();
  return response;
}

TransportResponse ScriptedCa::Problem(int status, const std::string& type,
                                      const std::string& detail) {
  TransportResponse response = Answer(status, {{"type", type}, {"detail", detail}});
  response.Headers.find("content-type")->second = "application/problem+json";
  return response;
}

TransportResponse ScriptedCa::Get(const std::string& url) {
  if (script_.Unreachable) return TransportResponse{0, {}, {}, "cannot resolve ca.test"};
  if (url != kDirectoryUrl) return Problem(404, std::string(kError) + "malformed", "no such page");
  json directory = {{"newNonce", Url("new-nonce")},
                    {"newAccount", Url("new-account")},
                    {"newOrder", Url("new-order")},
                    {"meta", {{"termsOfService", Url("terms")}}}};
  if (!script_.Profiles.empty()) {
    json profiles = json::object();
    for (const auto& profile : script_.Profiles) profiles[profile] = "a profile";
    directory["meta"]["profiles"] = profiles;
  }
  // Built without Answer, so the directory carries no nonce and the client has to get its first
  // one elsewhere, from new-nonce.
  TransportResponse response;
  response.Status = 200;
  response.Body = directory.dump();
  return response;
}

TransportResponse ScriptedCa::Head(const std::string& url) {
  if (script_.Unreachable) return TransportResponse{0, {}, {}, "cannot resolve ca.test"};
  if (url != Url("new-nonce")) Fault("HEAD to " + url);
  ++nonceFetches_;
  TransportResponse response = Answer(200, json::object());
  response.Body.clear();
  return response;
}

TransportResponse ScriptedCa::PostJose(const std::string& url, const std::string& body) {
  if (script_.Unreachable) return TransportResponse{0, {}, {}, "cannot resolve ca.test"};
  const json jws = json::parse(body, nullptr, false);
  // Exactly three members: a further one, such as an unprotected header, is refused too.
  if (!jws.is_object() || !jws.contains("protected") || !jws.contains("payload") ||
      !jws.contains("signature") || jws.size() != 3) {
    Fault("not a flattened JWS: " + body);
    return Problem(400, std::string(kError) + "malformed", "not a JWS");
  }
  // Both parts are kept in their encoded form, because the signature covers that text joined by a
  // dot, not the decoded JSON.
  const std::string protectedPart = jws["protected"].get<std::string>();
  const std::string payloadPart = jws["payload"].get<std::string>();
  const auto headerText = Base64UrlDecode(protectedPart);
  const json header = headerText ? json::parse(*headerText, nullptr, false) : json();
  if (!header.is_object()) {
    Fault("the protected header is not JSON");
    return Problem(400, std::string(kError) + "malformed", "bad header");
  }
  if (header.value("alg", "") != "ES256") Fault("alg is not ES256");
  if (header.value("url", "") != url) Fault("the header's url differs from " + url);
  const std::string nonce = header.value("nonce", "");
  // Each nonce works once. It is spent here, before the signature is checked, so a request refused
  // further down has used it up as well. An unknown one is recorded as a fault and the request
  // goes on.
  const auto issued = std::find(nonces_.begin(), nonces_.end(), nonce);
  if (issued == nonces_.end()) {
    Fault("nonce not issued or used twice: " + nonce);
  } else {
    nonces_.erase(issued);
  }
  EVP_PKEY* key = nullptr;
  if (url == Url("new-account")) {
    if (!header.contains("jwk") || header.contains("kid")) Fault("newAccount without jwk alone");
    key = KeyFromJwk(header.value("jwk", json()));
    if (key == nullptr) {
      Fault("the jwk is not a P-256 public key");
      return Problem(400, std::string(kError) + "malformed", "bad jwk");
    }
    // The first usable key becomes the account's, and accountKey_ owns it from here. A later
    // newAccount is checked against that first key, and its own copy is freed.
    if (accountKey_ == nullptr) {
      accountKey_ = key;
      accountThumbprint_ = JwkThumbprint(header["jwk"]);
    } else {
      EVP_PKEY_free(key);
    }
    key = accountKey_;
  } else {
    if (header.contains("jwk") || header.value("kid", "") != kAccountUrl) {
      Fault("request to " + url + " not made with the account's kid");
    }
    key = accountKey_;
  }
  const auto signature = Base64UrlDecode(jws["signature"].get<std::string>());
  // key is still null when a request comes before newAccount; testing it first keeps it out of
  // VerifyEs256.
  if (key == nullptr || !signature ||
      !VerifyEs256(key, protectedPart + "." + payloadPart, *signature)) {
    Fault("the signature does not verify for " + url);
    return Problem(401, std::string(kError) + "unauthorized", "bad signature");
  }
  // This comes after the signature check, so badly signed requests don't use up the count: with
  // BadNonces 2, the first two that verify are refused and the third reaches Route.
  if (script_.BadNonces > 0) {
    --script_.BadNonces;
    return Problem(400, std::string(kError) + "badNonce", "JWS has an invalid anti-replay nonce");
  }
  json payload;
  // An empty payload means POST-as-GET and leaves payload null. An empty object is something else:
  // it arrives as "e30", the encoding of {}.
  if (!payloadPart.empty()) {
    const auto text = Base64UrlDecode(payloadPart);
    payload = text ? json::parse(*text, nullptr, false) : json();
    if (!payload.is_object()) Fault("the payload is not a JSON object");
  }
  return Route(url, payload, payloadPart.empty());
}

// Fetching the authorization is what moves the state on, so the number of calls matters. It stays
// pending until a challenge starts. With PendingPolls 2, the next two fetches say pending and the
// third gives AuthorizationEnd.
json ScriptedCa::Authorization() {
  std::string status = "pending";
  if (!started_.empty()) {
    if (pendingLeft_ > 0) {
      --pendingLeft_;
    } else if (script_.AuthorizationEnd != "never") {
      status = script_.AuthorizationEnd;
    }
  }
  json challenges = json::array();
  for (const auto& type : script_.Offered) {
    const std::string token = "T0k3n_" + type + "-z9";
    tokens_[type] = token;
    json challenge = {
        {"type", type}, {"url", Url("challenge/" + type)}, {"token", token}, {"status", "pending"}};
    if (!started_.empty() && started_.back() == type && status == "invalid") {
      challenge["status"] = "invalid";
      challenge["error"] = {{"type", std::string(kError) + "connection"},
                            {"detail", "Connection refused"}};
    }
    challenges.push_back(challenge);
  }
  // The order gets from pending to ready only through this call, so a client that polls the order
  // alone keeps seeing pending.
  if (status == "valid") orderStatus_ = "ready";
  if (status == "invalid") orderStatus_ = "invalid";
  return {{"identifier", newOrder_ ? (*newOrder_)["identifiers"][0] : json()},
          {"status", status},
          {"challenges", challenges}};
}

json ScriptedCa::Order() {
  json order = {{"status", orderStatus_},
                {"identifiers", newOrder_ ? (*newOrder_)["identifiers"] : json::array()},
                {"authorizations", json::array({Url("authz/1")})},
                {"finalize", Url("finalize/1")}};
  if (orderStatus_ == "valid") order["certificate"] = Url("cert/1");
  return order;
}

TransportResponse ScriptedCa::Route(const std::string& url, const json& payload, bool postAsGet) {
  const auto problemHere = [&](const char* endpoint) { return script_.ProblemAt == endpoint; };
  const auto scriptedProblem = [&] {
    const int status = script_.ProblemType == "rateLimited" ? 429 : 403;
    return Problem(status, std::string(kError) + script_.ProblemType, script_.ProblemDetail);
  };
  if (url == Url("new-account")) {
    if (payload.value("termsOfServiceAgreed", false) != true) Fault("terms not agreed");
    if (problemHere("newAccount")) return scriptedProblem();
    TransportResponse response = Answer(201, {{"status", "valid"}});
    response.Headers.emplace("location", kAccountUrl);
    return response;
  }
  if (url == Url("new-order")) {
    // Kept before the scripted problem, so a test can read the payload even of a refused order.
    newOrder_ = payload;
    if (problemHere("newOrder")) return scriptedProblem();
    orderStatus_ = "pending";
    TransportResponse response = Answer(201, Order());
    response.Headers.emplace("location", Url("order/1"));
    return response;
  }
  if (url == Url("authz/1")) {
    if (!postAsGet) Fault("the authorization was fetched with a payload");
    const json authorization = Authorization();
    TransportResponse response = Answer(200, authorization);
    // Pending polls are timed once a challenge has started, so a test can compare their spacing
    // with the Retry-After it scripted.
    if (authorization["status"] == "pending" && !started_.empty()) {
      pendingPolls_.push_back(std::chrono::steady_clock::now());
      if (!script_.RetryAfter.empty()) response.Headers.emplace("retry-after", script_.RetryAfter);
    }
    return response;
  }
  if (url.rfind(Url("challenge/"), 0) == 0) {
    if (postAsGet || payload != json::object()) Fault("a challenge was started without {}");
    if (problemHere("challenge")) return scriptedProblem();
    const std::string type = url.substr(Url("challenge/").size());
    started_.push_back(type);
    pendingLeft_ = script_.PendingPolls;
    return Answer(200, {{"type", type}, {"url", url}, {"status", "processing"}});
  }
  if (url == Url("order/1")) {
    if (!postAsGet) Fault("the order was fetched with a payload");
    return Answer(200, Order());
  }
  if (url == Url("finalize/1")) {
    // Checked ahead of the scripted problem, so a "finalize" problem shows up only when the order
    // is ready.
    if (orderStatus_ != "ready") {
      return Problem(403, std::string(kError) + "orderNotReady", "not ready");
    }
    if (problemHere("finalize")) return scriptedProblem();
    const auto csr = Base64UrlDecode(payload.value("csr", ""));
    if (!csr || csr->empty()) {
      Fault("finalize without a CSR");
      return Problem(400, std::string(kError) + "badCSR", "no CSR");
    }
    chain_ = Issue(*csr);
    if (chain_.empty()) return Problem(400, std::string(kError) + "badCSR", "bad CSR");
    // Taken while the status is still ready, so the reply says processing and has no certificate
    // link. The next fetch of the order says valid and has the link, so a client has to poll at
    // least once.
    json order = Order();
    order["status"] = "processing";
    orderStatus_ = "valid";
    TransportResponse response = Answer(200, order);
    response.Headers.emplace("retry-after", "0");
    return response;
  }
  if (url == Url("cert/1")) {
    if (!postAsGet) Fault("the certificate was fetched with a payload");
    TransportResponse response = Answer(200, json::object());
    response.Headers.find("content-type")->second = "application/pem-certificate-chain";
    response.Body = chain_;
    return response;
  }
  Fault("POST to an unknown URL " + url);
  return Problem(404, std::string(kError) + "malformed", "no such resource");
}

// Turns a DER CSR into a leaf plus root in PEM, and notes the requested names for the accessors.
// An empty result means the CSR couldn't be parsed; a bad signature or reuse of the account key is
// recorded and issuing goes on.
std::string ScriptedCa::Issue(const std::string& csrDer) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(csrDer.data());
  X509_REQ* request = d2i_X509_REQ(nullptr, &cursor, static_cast<long>(csrDer.size()));
  if (request == nullptr) {
    Fault("the CSR is not DER");
    return {};
  }
  EVP_PKEY* requestKey = X509_REQ_get_pubkey(request);
  if (requestKey == nullptr || X509_REQ_verify(request, requestKey) != 1) {
    Fault("the CSR's signature does not verify");
  }
  if (EVP_PKEY_eq(requestKey, accountKey_) == 1) Fault("the CSR uses the account key");
  requestedNames_.clear();
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
  auto* names = static_cast<GENERAL_NAMES*>(
      X509V3_get_d2i(extensions, NID_subject_alt_name, nullptr, nullptr));
  // Without a subjectAltName, names is null; the count is then -1 and the loop doesn't run.
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    requestedNames_.push_back(NameText(sk_GENERAL_NAME_value(names, i)));
  }
  requestedCommonName_.clear();
  X509_NAME* subject = X509_REQ_get_subject_name(request);
  char commonName[256] = {};
  if (X509_NAME_get_text_by_NID(subject, NID_commonName, commonName, sizeof commonName) > 0) {
    requestedCommonName_ = commonName;
  }

  X509* leaf = X509_new();
  X509_set_version(leaf, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(leaf), 2);
  X509_set_issuer_name(leaf, X509_get_subject_name(caCertificate_));
  X509_set_subject_name(leaf, subject);
  X509_set_pubkey(leaf, requestKey);
  // Rounded down to the minute, then set back an hour. At 1000000 seconds, start is 999960 - 3600
  // = 996360 and end is 996360 + 518400 + 7 = 1514767. Whole seconds keep notBefore_ and notAfter_
  // equal to what the certificate can express.
  const std::time_t start = std::time(nullptr) / 60 * 60 - 3600;
  const std::time_t end = start + 6 * 24 * 3600 + 7;
  ASN1_TIME_set(X509_getm_notBefore(leaf), start);
  ASN1_TIME_set(X509_getm_notAfter(leaf), end);
  notBefore_ = std::chrono::system_clock::from_time_t(start);
  notAfter_ = std::chrono::system_clock::from_time_t(end);
  // The extension is encoded into leaf, so names still has to be freed below.
  if (names != nullptr) X509_add1_ext_i2d(leaf, NID_subject_alt_name, names, 0, 0);
  X509_sign(leaf, caKey_, EVP_sha256());
  // Leaf first, then its issuer, the order ACME clients expect in a chain.
  const std::string chain = Pem(leaf) + Pem(caCertificate_);
  X509_free(leaf);
  GENERAL_NAMES_free(names);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  EVP_PKEY_free(requestKey);
  X509_REQ_free(request);
  return chain;
}

}  // namespace nubrik::acme::testing
