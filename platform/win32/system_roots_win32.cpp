// The store holds what the system has placed there so far: Windows fetches
// some roots only when its own TLS first needs them, but the public CAs are
// there.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include "platform/system_roots.h"

namespace nubrik::platform {

std::vector<std::string> SystemRootCertificates() {
  std::vector<std::string> certificates;
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return certificates;
  const CERT_CONTEXT* entry = nullptr;
  while ((entry = ::CertEnumCertificatesInStore(store, entry)) != nullptr) {
    certificates.emplace_back(reinterpret_cast<const char*>(entry->pbCertEncoded),
                              entry->cbCertEncoded);
  }
  ::CertCloseStore(store, 0);
  return certificates;
}

}  // namespace nubrik::platform
