// The certificates of the system's own store of trusted roots, for a TLS
// client whose library does not read that store by itself. Windows only:
// on Linux the roots are files that OpenSSL reads.
#pragma once

#include <string>
#include <vector>

namespace nubrik::platform {

// Each root certificate of the system's "ROOT" store, DER-encoded; empty
// when the store does not open.
std::vector<std::string> SystemRootCertificates();

}  // namespace nubrik::platform
