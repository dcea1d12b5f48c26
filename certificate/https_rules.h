// The decisions around a certificate that the program obtains for itself,
// as plain functions: when it is wanted and for which identifier, whether a
// stored one is used again, when it is renewed, and the line that tells the
// outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acme/acme_client.h"

namespace nubrik {

using SystemTime = std::chrono::system_clock::time_point;

// What the start-up knows when the links are settled.
struct HttpsSituation {
  // The HTTPS setting: on, off, or (nothing) automatic.
  std::optional<bool> Https;
  // A certificate file is named: it wins, nothing is obtained.
  bool CertificateFileNamed = false;
  // The links' host as it stands in a URL ("203.0.113.7", "[2001:db8::2]",
  // "files.example.org").
  std::string Host;
  // The host was chosen (Address, --address), not learnt.
  bool HostChosen = false;
  // The host is the LAN address (--lan): never.
  bool Lan = false;
  // The links lead in through a mapping that this program made: the IPv4
  // mapping works and the host is the external IPv4 address, or the links
  // carry the IPv6 address whose pinhole is open.
  bool ThroughOwnMapping = false;
};

// The identifier to obtain a certificate for, or nothing: HTTPS off, a
// certificate file, a private, loopback or link-local address (a LAN link,
// which browsers do not warn about and no CA can reach), or, when automatic,
// links that do not come in through the program's own mapping. HTTPS=1 asks
// for any public address or host name.
std::optional<acme::Identifier> AcmeIdentifierFor(const HttpsSituation& situation);

// Whether `value` is an IP address (dotted quad or IPv6 text) that the
// internet can reach: not private, shared, loopback, link-local or
// unspecified.
bool IsPublicAddress(std::string_view value);

// The kinds of check (RouterChallengeResponder) that can be answered for `identifier`, best first:
// a check on the listening port itself needs no mapping.
std::vector<acme::ChallengeKind> AnswerableKinds(const acme::Identifier& identifier,
                                                 std::uint16_t listeningPort, bool mapOnRouter);

// The outside port on which the CA makes each kind of check.
std::uint16_t ChallengePort(acme::ChallengeKind kind);

struct KeptCertificate {
  acme::IssuedCertificate Certificate;
  acme::Identifier Identifier;
  std::string Directory;  // the ACME directory that issued it
};

// A stored certificate is served again when it names the same identifier,
// comes from the same directory, and is valid now.
bool ReusesStored(const KeptCertificate& stored, const acme::Identifier& identifier,
                  std::string_view directory, SystemTime now);

// When a certificate is renewed: once a third of its lifetime is left.
SystemTime RenewalTime(const acme::IssuedCertificate& certificate);

// How long to wait before the next try after a renewal that failed: an
// eighth of what is left, from ten seconds to an hour, never past the end.
std::chrono::seconds RetryDelay(const acme::IssuedCertificate& certificate, SystemTime now);

// "HTTPS: OK <issuer> <expiry, UTC>".
std::string HttpsOkLine(const acme::IssuedCertificate& certificate);
// "HTTPS: NG <why>" for a failed order.
std::string HttpsFailureLine(const acme::OrderResult& result, const acme::Identifier& identifier);

// The test seam that asks for a short certificate: its lifetime in seconds
// from the order (a CA that honours notAfter in the order gives it).
inline constexpr const char* kCertificateLifetimeVariable = "NUBRIK_TEST_CERTIFICATE_SECONDS";

}  // namespace nubrik
