// A build without the ACME client: certificates come from files only.
#include "certificate/certificate_source.h"

namespace nubrik {

bool CanObtainCertificates() { return false; }

std::unique_ptr<CertificateSource> MakeAcmeCertificateSource(const AcmeSourceSetup&) {
  return nullptr;
}

}  // namespace nubrik
