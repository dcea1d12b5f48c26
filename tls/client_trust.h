// The roots that a TLS client of this program trusts: the system's own, and
// (for tests and for users behind a proxy of their own) the certificates in
// the file that SSL_CERT_FILE names.
#pragma once

typedef struct ssl_ctx_st SSL_CTX;

namespace nubrik::tls {

// Adds the trusted roots to `context`'s store.
void TrustSystemRoots(SSL_CTX* context);

}  // namespace nubrik::tls
