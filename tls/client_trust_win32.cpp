// The roots on Windows: the certificates of the system's "ROOT" store, which
// OpenSSL does not read by itself, are copied into the context's store. The
// store holds what the system has placed there so far (Windows fetches some
// roots only when its own TLS first needs them), which covers the public CAs.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "tls/client_trust.h"

namespace nubrik::tls {
namespace {

void AddSystemRoots(X509_STORE* store) {
  HCERTSTORE system = ::CertOpenSystemStoreW(0, L"ROOT");
  if (system == nullptr) return;
  const CERT_CONTEXT* entry = nullptr;
  while ((entry = ::CertEnumCertificatesInStore(system, entry)) != nullptr) {
    const unsigned char* der = entry->pbCertEncoded;
    if (X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded))) {
      X509_STORE_add_cert(store, certificate);  // a duplicate is harmless
      X509_free(certificate);
    }
  }
  ::CertCloseStore(system, 0);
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
