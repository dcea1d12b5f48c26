/*
 * Account keys are held as PEM text behind the AccountKey interface. Both factories return null
 * rather than an object with empty PEM, so Pem() on a key they made is never empty.
 */
#include <openssl/evp.h>

#include "acme/acme_client.h"
#include "acme/jose.h"

namespace nubrik::acme {
namespace {

class P256AccountKey : public AccountKey {
 public:
  explicit P256AccountKey(std::string pem) : pem_(std::move(pem)) {}
  std::string Pem() const override { return pem_; }

 private:
  std::string pem_;
};

}  // namespace

std::unique_ptr<AccountKey> AccountKey::Generate() {
  std::string pem = GenerateP256KeyPem();
  if (pem.empty()) return nullptr;
  return std::make_unique<P256AccountKey>(std::move(pem));
}

std::unique_ptr<AccountKey> AccountKey::FromPem(const std::string& pem) {
  EVP_PKEY* key = ReadP256Key(pem);
  if (key == nullptr) return nullptr;
  // Kept in PKCS#8 whatever form it came in (an "EC PRIVATE KEY" block).
  std::string normalized = PrivateKeyPem(key);
  // The PEM text is a separate copy, so the key can be freed before the check, which covers both
  // ways out.
  EVP_PKEY_free(key);
  if (normalized.empty()) return nullptr;
  return std::make_unique<P256AccountKey>(std::move(normalized));
}

}  // namespace nubrik::acme
