/*
 * Turns a kept certificate into the text of one file and back, and derives the files' names from
 * the settings file's. The text is a head of "Name: value" lines, then the chain's PEM blocks,
 * then the key's. Reading gives nothing both for a file that cannot be read and for text that does
 * not parse, and CertificateKeeper::Obtain then orders anew. Whether a certificate read back still
 * serves is decided by ReusesStored, not here.
 */
#include "certificate/certificate_store.h"

#include <sstream>

#include "platform/file_system.h"

namespace nubrik {
namespace {

constexpr char kBegin[] = "-----BEGIN ";

// Whole seconds since 1970; a fraction is dropped, so a time read back can differ from the one
// saved by less than a second.
long long SecondsOf(SystemTime when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::optional<SystemTime> TimeFrom(const std::string& text) {
  long long seconds = 0;
  bool negative = false;
  std::size_t at = 0;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    at = 1;
  }
  // A lone "-" has no digits and is refused. With at most 18 digits the sum below stays within a
  // long long, whose limit has 19.
  if (at >= text.size() || text.size() - at > 18) return std::nullopt;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    seconds = seconds * 10 + (text[at] - '0');
  }
  return SystemTime(std::chrono::seconds(negative ? -seconds : seconds));
}

// A file name's part for a host: letters, digits, "." and "-" as they are;
// an IPv6 address's ":" becomes "-" (Windows keeps no ":" in names).
std::string NamePart(const std::string& host) {
  // "2001:db8::2" gives "2001-db8--2". A slash becomes "-" as well, so a host adds no directory to
  // the path. Two hosts can share a name ("a:b" and "a-b"); the Identifier line inside the file
  // tells them apart when ReusesStored compares it.
  std::string part;
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    part += plain ? c : '-';
  }
  return part;
}

}  // namespace

// ParseKeptCertificate reads this back: a change to a name, the ": " or the order of the blocks
// must be made in both, and files already stored would no longer parse.
std::string FormatKeptCertificate(const KeptCertificate& kept) {
  std::string text;
  text += "Identifier: ";
  text += kept.Identifier.Type == acme::Identifier::Kind::kIp ? "ip " : "dns ";
  text += kept.Identifier.Value + "\n";
  text += "Directory: " + kept.Directory + "\n";
  text += "Issuer: " + kept.Certificate.IssuerName + "\n";
  text += "NotBefore: " + std::to_string(SecondsOf(kept.Certificate.NotBefore)) + "\n";
  text += "NotAfter: " + std::to_string(SecondsOf(kept.Certificate.NotAfter)) + "\n";
  text += kept.Certificate.ChainPem;
  // A chain without a final newline would otherwise run into the key's BEGIN line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kept.Certificate.KeyPem;
  return text;
}

std::optional<KeptCertificate> ParseKeptCertificate(const std::string& text) {
  KeptCertificate kept;
  // The head is whatever stands before the first PEM block.
  const std::size_t pem = text.find(kBegin);
  if (pem == std::string::npos) return std::nullopt;
  std::istringstream head(text.substr(0, pem));
  std::string line;
  bool identifier = false, notBefore = false, notAfter = false;
  while (std::getline(head, line)) {
    if (line.empty()) continue;
    // The first ": " ends the name, so colons in the value survive: "Identifier: ip 2001:db8::2"
    // gives "Identifier" and "ip 2001:db8::2". Names not known below are passed over, but a line
    // without ": " refuses the file.
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return std::nullopt;
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (name == "Identifier") {
      if (value.rfind("ip ", 0) == 0) {
        kept.Identifier = {acme::Identifier::Kind::kIp, value.substr(3)};
      } else if (value.rfind("dns ", 0) == 0) {
        kept.Identifier = {acme::Identifier::Kind::kDns, value.substr(4)};
      } else {
        return std::nullopt;
      }
      // An empty value counts as no identifier and is refused after the loop. Directory and Issuer
      // may be absent and then stay empty.
      identifier = !kept.Identifier.Value.empty();
    } else if (name == "Directory") {
      kept.Directory = value;
    } else if (name == "Issuer") {
      kept.Certificate.IssuerName = value;
    } else if (name == "NotBefore" || name == "NotAfter") {
      const std::optional<SystemTime> when = TimeFrom(value);
      if (!when) return std::nullopt;
      (name == "NotBefore" ? kept.Certificate.NotBefore : kept.Certificate.NotAfter) = *when;
      (name == "NotBefore" ? notBefore : notAfter) = true;
    }
  }
  // The key is the block that names a private key; the chain, every block
  // before it.
  const std::size_t key = text.find("PRIVATE KEY-----", pem);
  if (!identifier || !notBefore || !notAfter || key == std::string::npos) return std::nullopt;
  // From "PRIVATE KEY-----" back to the BEGIN of the same line, so a label such as "EC PRIVATE
  // KEY" is found too. If that BEGIN is the first block, no chain stands before it.
  const std::size_t keyStart = text.rfind(kBegin, key);
  if (keyStart == std::string::npos || keyStart <= pem) return std::nullopt;
  kept.Certificate.ChainPem = text.substr(pem, keyStart - pem);
  kept.Certificate.KeyPem = text.substr(keyStart);
  if (kept.Certificate.ChainPem.find("CERTIFICATE-----") == std::string::npos) return std::nullopt;
  return kept;
}

CertificateStore::CertificateStore(const std::string& settingsFile) {
  // NAME.ini gives NAME; a name without an extension is taken whole.
  const std::size_t slash = settingsFile.find_last_of("/\\");
  const std::size_t dot = settingsFile.rfind('.');
  // The dot must come after the last slash: "/home/me/nubrik.ini" gives "/home/me/nubrik", while
  // "/srv/conf.d/nubrik" stays whole, its dot being in a directory's name.
  base_ = dot != std::string::npos && (slash == std::string::npos || dot > slash)
              ? settingsFile.substr(0, dot)
              : settingsFile;
}

std::string CertificateStore::AccountKeyPath() const { return base_ + ".acme-account.pem"; }

std::string CertificateStore::CertificatePath(const acme::Identifier& identifier) const {
  return base_ + ".certificate-" + NamePart(identifier.Value) + ".pem";
}

std::optional<std::string> CertificateStore::AccountKeyPem() const {
  std::string text;
  // An empty file counts as no key, so the caller makes a new one.
  if (!platform::Files().ReadWholeFile(AccountKeyPath(), &text) || text.empty()) {
    return std::nullopt;
  }
  return text;
}

bool CertificateStore::SaveAccountKey(const std::string& pem) const {
  return platform::Files().WritePrivateFile(AccountKeyPath(), pem);
}

std::optional<KeptCertificate> CertificateStore::Certificate(
    const acme::Identifier& identifier) const {
  std::string text;
  if (!platform::Files().ReadWholeFile(CertificatePath(identifier), &text)) return std::nullopt;
  return ParseKeptCertificate(text);
}

bool CertificateStore::SaveCertificate(const KeptCertificate& kept) const {
  // The path comes from the identifier inside `kept`, so Certificate finds the file under the same
  // identifier.
  return platform::Files().WritePrivateFile(CertificatePath(kept.Identifier),
                                            FormatKeptCertificate(kept));
}

}  // namespace nubrik
