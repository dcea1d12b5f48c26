// The decisions around the pinhole in the home router's IPv6 firewall, as
// plain functions: what is asked for, what the answers mean, and the line
// the user reads. The router is reached through platform/pinhole_opener.h;
// the thread that keeps the pinhole open is reach/pinhole_keeper.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/pinhole_opener.h"

namespace nubrik {

// The lease asked for; renewed at half time, or at each check if sooner.
inline constexpr std::uint32_t kPinholeLeaseSeconds = 3600;
// The prefix of the lines about the pinhole.
inline constexpr const char* kPinholePrefix = "ポート開放 (IPv6): ";

// What opening the pinhole came to.
struct PinholeOutcome {
  enum class Kind {
    kOpened,
    kFirewallOff,  // the router's IPv6 firewall lets everything in: nothing to open
    kNoAddress,    // this machine has no global IPv6 address: nothing to say
    kNoRouter,     // no router offers IPv6 firewall control (UPnP IGDv2)
    kNotAllowed,   // the router's firewall takes no pinholes at all
    kRefused,      // the router refused (Reason)
    kNoAnswer,     // the router was found but did not answer in time
    kNotInTime,    // not settled within the start-up's wait
  };
  Kind Result = Kind::kNotInTime;
  // This machine's global IPv6 address, once known, and the listening port:
  // where the pinhole leads.
  std::string Address;
  std::uint16_t Port = 0;
  // kOpened: the router's name for the pinhole and the lease asked for.
  std::string UniqueId;
  std::uint32_t LeaseSeconds = 0;
  std::string Reason;
};

// Opens the way in to `listeningPort` through `opener` (on the calling
// thread): finds this machine's address, then the router's firewall control
// over IPv6, and asks for the pinhole.
PinholeOutcome OpenPinhole(platform::PinholeOpener& opener, std::uint16_t listeningPort);

// Whether the internet can come in over IPv6 now.
bool PinholeWorks(const PinholeOutcome& outcome);

// "ポート開放 (IPv6): OK UPnP [ADDRESS]:PORT" or "ポート開放 (IPv6): NG ..."
// with why; nothing when this machine has no global IPv6 address.
std::optional<std::string> PinholeLine(const PinholeOutcome& outcome);

// "[ADDRESS]:PORT", as a link's host and port.
std::string BracketedEndpoint(const std::string& address, std::uint16_t port);

// What became of an open pinhole while serving, when the user must hear of
// it: the IPv6 links are dead from the moment the router loses it.
struct PinholeNotice {
  enum class Kind {
    kOpenedAgain,  // the router no longer held it (it restarted): opened again
    kLost,         // gone and not opened again (Cause); tried again meanwhile
  };
  Kind What = Kind::kLost;
  std::string Address;
  std::uint16_t Port = 0;
  // kLost: kNoRouter, kNoAnswer or kRefused (Reason).
  PinholeOutcome::Kind Cause = PinholeOutcome::Kind::kNoAnswer;
  std::string Reason;
};

std::string PinholeNoticeLine(const PinholeNotice& notice);

}  // namespace nubrik
