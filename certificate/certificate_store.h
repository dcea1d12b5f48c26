// The account key and the obtained certificates, kept beside the settings
// file and readable by the user only (platform::FileSystem::WritePrivateFile):
// NAME.acme-account.pem, and NAME.certificate-HOST.pem for each host, which
// holds a few lines about the certificate, its chain and its key.
#pragma once

#include <optional>
#include <string>

#include "acme/acme_client.h"
#include "certificate/https_rules.h"

namespace nubrik {

// The file's text, and back; nothing when the text is not one of ours
// (no certificate, no key, or an unreadable line before them).
std::string FormatKeptCertificate(const KeptCertificate& kept);
std::optional<KeptCertificate> ParseKeptCertificate(const std::string& text);

class CertificateStore {
 public:
  // `settingsFile`: the settings file's path; the files go beside it.
  explicit CertificateStore(const std::string& settingsFile);

  std::optional<std::string> AccountKeyPem() const;
  bool SaveAccountKey(const std::string& pem) const;

  std::optional<KeptCertificate> Certificate(const acme::Identifier& identifier) const;
  bool SaveCertificate(const KeptCertificate& kept) const;

  std::string AccountKeyPath() const;
  std::string CertificatePath(const acme::Identifier& identifier) const;

 private:
  std::string base_;
};

}  // namespace nubrik
