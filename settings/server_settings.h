// The process-wide settings record, filled from the settings file at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nubrik {

// The address-echo service used unless the settings file names another.
extern const char* const kDefaultGetIPURL;

// The certificate authority's ACME directory unless the settings file names
// another: Let's Encrypt's production service.
extern const char* const kDefaultAcmeDirectory;

// The listening port when neither the settings file nor the command line
// names one. Linux lets only privileged users listen below 1024, so the
// console program, which anyone may start, listens on 8080 there; Windows
// has no such rule and keeps the web's own port.
#ifdef _WIN32
inline constexpr std::uint16_t kBuiltInPort = 80;
#else
inline constexpr std::uint16_t kBuiltInPort = 8080;
#endif

struct ServerSettingsRecord {
  std::string GetIPURL = kDefaultGetIPURL;
  std::uint16_t Port = kBuiltInPort;
  bool SubFolder = false;
  bool MakeIndex = false;
  // HOST[:PORT] that links use instead of the looked-up address; empty: none.
  // Set by hand in the settings file (or for one run); never saved.
  std::string Address;
  // Whether serve mode maps the listening port on the home router (UPnP,
  // NAT-PMP). Set by hand in the settings file (or for one run); never saved.
  bool PortMapping = true;
  // The most connections that one client address (an IPv4 address, an IPv6
  // /64) holds at once; 0: no limit. Set by hand or for one run; never saved.
  int MaxConnectionsPerAddress = 16;
  // Speed limits of file bodies in bytes per second, 0: none: for all
  // clients together, and for each client address (the settings file holds
  // KiB/s). Set by hand (or for one run); never saved.
  std::uint64_t MaxRate = 0;
  std::uint64_t MaxRatePerAddress = 0;
  // The Secret key as it stands (checked where it is used, ChooseSecret);
  // nothing when the file has no such key. Set by hand; never saved.
  std::optional<std::string> Secret;
  // The certificate (PEM, the chain after it) and its private key (PEM;
  // empty: in the certificate's file) with which the port answers HTTPS
  // beside HTTP; empty: plain HTTP only. HTTPS off: both are ignored. Set by
  // hand (or for one run); never saved.
  std::string CertificateFile;
  std::string KeyFile;
  // HTTPS=1: on (a certificate is obtained also for a chosen Address);
  // HTTPS=0: off; no key: on where browsers would warn (links to a public
  // address through a mapping that the program made). Set by hand (or for
  // one run); never saved.
  std::optional<bool> HTTPS;
  // The ACME directory from which certificates are obtained. Set by hand;
  // never saved.
  std::string AcmeDirectory = kDefaultAcmeDirectory;
};

// Written only before the server starts (and by the settings dialog, when no
// server runs); connection threads read MakeIndex without a lock.
extern ServerSettingsRecord ServerSettings;

}  // namespace nubrik
