// The certificates that an order makes and receives: the signing request
// with the certificate's own new key, and the facts read from the issued
// chain.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "acme/acme_client.h"

typedef struct X509_extension_st X509_EXTENSION;

namespace nubrik::acme {

struct SigningRequest {
  std::string Der;     // the CSR, as finalize wants it (before base64url)
  std::string KeyPem;  // the new key it was made for (P-256, PKCS#8)
};
// Subject empty for an address, the name as common name for a host name;
// the identifier in the subject alternative name. Nothing on failure (an
// address that does not parse).
std::optional<SigningRequest> MakeSigningRequest(const Identifier& identifier);

// The subjectAltName extension naming `identifier` (an iPAddress or a
// dNSName); null when an address does not parse. The caller frees.
X509_EXTENSION* MakeSubjectAltName(const Identifier& identifier);

struct ChainFacts {
  std::chrono::system_clock::time_point NotBefore;
  std::chrono::system_clock::time_point NotAfter;
  std::string IssuerName;
};
// Reads the first certificate of `chainPem`: nothing when there is none or
// when it is not for `keyPem`'s key.
std::optional<ChainFacts> ReadIssuedChain(const std::string& chainPem, const std::string& keyPem);

}  // namespace nubrik::acme
