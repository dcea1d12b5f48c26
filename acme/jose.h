// The account's signatures: JSON Web Signatures in the flattened form that
// ACME asks for (RFC 7515, ES256), the account key's public JWK and its
// thumbprint (RFC 7638), which the key authorizations carry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

typedef struct evp_pkey_st EVP_PKEY;

namespace nubrik::acme {

// Base64url without padding (RFC 7515, section 2).
std::string Base64UrlEncode(std::string_view bytes);
// Nothing when `text` holds a character outside the alphabet or padding.
std::optional<std::string> Base64UrlDecode(std::string_view text);
// Whether `text` is a non-empty run of base64url characters: a challenge's
// token must be, since it becomes part of a path the server answers on.
bool IsBase64UrlText(std::string_view text);

// RFC 7638: SHA-256 over the key's required members, in order, without
// blanks. Works for "EC" and "RSA" keys; empty for others.
std::string JwkThumbprint(const nlohmann::json& jwk);

class AccountSigner {
 public:
  // Null when `pem` holds no P-256 private key.
  static std::unique_ptr<AccountSigner> FromPem(const std::string& pem);
  ~AccountSigner();
  AccountSigner(const AccountSigner&) = delete;
  AccountSigner& operator=(const AccountSigner&) = delete;

  nlohmann::json Jwk() const;
  const std::string& Thumbprint() const { return thumbprint_; }
  // The flattened JWS for a request to `url`: the key itself in the header
  // when `kid` is empty (a new account), else the account's URL. No payload:
  // POST-as-GET (an empty payload string on the wire).
  std::string Sign(const std::string& url, const std::string& nonce, const std::string& kid,
                   const std::optional<nlohmann::json>& payload) const;

 private:
  explicit AccountSigner(EVP_PKEY* key);
  EVP_PKEY* key_;
  nlohmann::json jwk_;
  std::string thumbprint_;
};

// `key` as PEM (PKCS#8); empty on failure.
std::string PrivateKeyPem(EVP_PKEY* key);
// A new P-256 key as PEM (PKCS#8); empty when the system cannot make one.
std::string GenerateP256KeyPem();
// The PEM's key when it is a P-256 private key, else null. The caller frees.
EVP_PKEY* ReadP256Key(const std::string& pem);

}  // namespace nubrik::acme
