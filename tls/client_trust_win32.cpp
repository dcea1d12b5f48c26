// The roots on Windows: OpenSSL does not read the system's store, so its
// certificates (platform/system_roots.h) are copied into the context's.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "platform/system_roots.h"
#include "tls/client_trust.h"

namespace nubrik::tls {
namespace {

void AddSystemRoots(X509_STORE* store) {
  for (const std::string& der : platform::SystemRootCertificates()) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    if (X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))) {
      X509_STORE_add_cert(store, certificate);  // a duplicate is harmless
      X509_free(certificate);
    }
  }
}

// Every certificate in the PEM file, not only its first. The path is in the
// system's code page, as the C runtime's environment gives it; OpenSSL opens
// it as that (or as UTF-8, when it is valid UTF-8 and names a file).
void AddCertificatesFromFile(X509_STORE* store, const char* path) {
  BIO* file = BIO_new_file(path, "r");
  if (file == nullptr) return;
  while (X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  BIO_free(file);
}

}  // namespace

void TrustSystemRoots(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  AddSystemRoots(store);
  if (const char* extra = std::getenv(X509_get_default_cert_file_env())) {
    if (*extra != '\0') AddCertificatesFromFile(store, extra);
  }
  // What a failed parse leaves behind (the end of the file reads as one)
  // would be mistaken for a later handshake's error.
  ERR_clear_error();
}

}  // namespace nubrik::tls
