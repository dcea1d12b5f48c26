// The tls-alpn-01 answer (RFC 8737): a self-signed certificate for the
// identifier, carrying the key authorization's digest in a critical
// id-pe-acmeIdentifier extension.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "acme/acme_client.h"
#include "acme/certificates.h"
#include "acme/jose.h"

namespace nubrik::acme {
namespace {

// In dotted form, and read as such by the 1 passed to OBJ_txt2obj, so it does not depend on
// OpenSSL knowing a name for it.
constexpr const char* kAcmeIdentifierOid = "1.3.6.1.5.5.7.1.31";
// The CA looks at it only during the check; a week covers any clock skew.
constexpr long kValiditySeconds = 7L * 24 * 3600;

// The extension's value is the DER of an OCTET STRING holding the digest.
X509_EXTENSION* MakeAcmeIdentifier(const std::string& keyAuthorization) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(keyAuthorization.data()), keyAuthorization.size(),
         digest);
  // Two layers are needed: `inner` holds the 32-byte digest, and its DER, 34 bytes with tag and
  // length, becomes the content of `outer`, the extension's own value field. With one layer the
  // digest would stand there bare.
  ASN1_OCTET_STRING* inner = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING* outer = ASN1_OCTET_STRING_new();
  ASN1_OBJECT* type = OBJ_txt2obj(kAcmeIdentifierOid, 1);
  X509_EXTENSION* extension = nullptr;
  unsigned char* der = nullptr;
  int length = 0;
  if (inner != nullptr && outer != nullptr && type != nullptr &&
      ASN1_OCTET_STRING_set(inner, digest, sizeof digest) == 1 &&
      (length = i2d_ASN1_OCTET_STRING(inner, &der)) > 0 &&
      ASN1_OCTET_STRING_set(outer, der, length) == 1) {
    // The 1 marks the extension critical. The call copies `type` and `outer`, so both are freed
    // here on success too.
    extension = X509_EXTENSION_create_by_OBJ(nullptr, type, 1, outer);
  }
  OPENSSL_free(der);
  ASN1_OBJECT_free(type);
  ASN1_OCTET_STRING_free(outer);
  ASN1_OCTET_STRING_free(inner);
  return extension;
}

bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // With the top bit clear, DER needs no extra zero byte in front, so the serial stays within 16
  // bytes.
  bytes[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  // Writes into the certificate's own serial number; nothing is handed over.
  bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);
  return ok;
}

std::string CertificatePem(X509* certificate) {
  std::string pem;
  BIO* memory = BIO_new(BIO_s_mem());
  if (memory != nullptr && PEM_write_bio_X509(memory, certificate) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    pem.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(memory);
  return pem;
}

}  // namespace

// Allocates all the parts first, tests them in one chain and frees them all at the end, so no
// failure needs a cleanup path of its own. Each call makes a new key.
std::optional<ChallengeCertificate> MakeTlsAlpnCertificate(const Identifier& identifier,
                                                           const std::string& keyAuthorization) {
  X509_EXTENSION* alternativeName = MakeSubjectAltName(identifier);
  X509_EXTENSION* acmeIdentifier = MakeAcmeIdentifier(keyAuthorization);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  std::optional<ChallengeCertificate> made;
  // The order counts: the signature covers everything set before it, so X509_sign has to stay
  // last. Version 2 is how X.509 writes v3, the first version with extensions. The validity runs
  // from a week ago to a week ahead, 14 days in all.
  const bool ok = alternativeName != nullptr && acmeIdentifier != nullptr && key != nullptr &&
                  certificate != nullptr && X509_set_version(certificate, 2) == 1 &&
                  SetRandomSerial(certificate) &&
                  X509_gmtime_adj(X509_getm_notBefore(certificate), -kValiditySeconds) &&
                  X509_gmtime_adj(X509_getm_notAfter(certificate), kValiditySeconds) &&
                  X509_set_pubkey(certificate, key) == 1 &&
                  X509_add_ext(certificate, alternativeName, -1) == 1 &&
                  X509_add_ext(certificate, acmeIdentifier, -1) == 1 &&
                  X509_sign(certificate, key, EVP_sha256()) > 0;
  if (ok) {
    made = ChallengeCertificate{CertificatePem(certificate), PrivateKeyPem(key)};
    // Certificate and key are only useful as a pair; if either text is empty, the result is
    // nothing.
    if (made->CertificatePem.empty() || made->KeyPem.empty()) made.reset();
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  // X509_add_ext put copies into the certificate, so the originals are still ours to free.
  X509_EXTENSION_free(acmeIdentifier);
  X509_EXTENSION_free(alternativeName);
  return made;
}

}  // namespace nubrik::acme
