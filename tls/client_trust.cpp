#include "tls/client_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

namespace nubrik::tls {
namespace {

// OpenSSL's default paths read SSL_CERT_FILE in place of the system's
// bundle, so the file's certificates are added one by one to keep both.
void AddCertificatesFromFile(X509_STORE* store, const char* path) {
  BIO* file = BIO_new_file(path, "r");
  if (file == nullptr) return;
  while (X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, certificate);  // a duplicate is harmless
    X509_free(certificate);
  }
  BIO_free(file);
}

}  // namespace

void TrustSystemRoots(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  // The system's bundle and hashed directory, under their built-in names
  // whatever the environment says.
  X509_STORE_load_file(store, X509_get_default_cert_file());
  X509_STORE_load_path(store, X509_get_default_cert_dir());
  SSL_CTX_set_default_verify_paths(context);
  if (const char* extra = std::getenv(X509_get_default_cert_file_env())) {
    if (*extra != '\0') AddCertificatesFromFile(store, extra);
  }
  // The failed loads above (a missing bundle) leave errors behind that
  // would be mistaken for a later handshake's.
  ERR_clear_error();
}

}  // namespace nubrik::tls
