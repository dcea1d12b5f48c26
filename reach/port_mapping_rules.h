// The decisions around port mapping on the home router, as plain functions:
// whether to map at all, which external ports to try, whether a mapping
// found on the router is a stale one of ours, when to renew, what counts as
// a second NAT, and what goes into the links and the one line the user
// reads. The router itself is reached through platform/port_mapper.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port_mapper.h"
#include "reach/link_address.h"

namespace nubrik {

// How long the window (or the console's file list) waits at most for the
// mapping. Serving never waits for it.
inline constexpr std::chrono::seconds kPortMappingWait{3};
// How long discovery waits for routers to answer, within that.
inline constexpr int kRouterDiscoveryWaitMs = 1000;
// The lease asked for; renewed at half time.
inline constexpr std::uint32_t kMappingLeaseSeconds = 3600;
// A renewal that failed is tried again after this long.
inline constexpr std::chrono::seconds kRenewalRetry{60};
// While serving, the router is asked this often whether it still holds the
// mapping (a router that restarts forgets it); every wait of the keeper is
// at most this long.
inline constexpr std::chrono::seconds kMappingCheckInterval{120};
// The test harness sets this variable (milliseconds) to check more often,
// so that a test sees a lost mapping come back within seconds.
inline constexpr const char* kMappingCheckVariable = "NUBRIK_MAPPING_CHECK_MS";
// Ours, on the router's list of mappings.
inline constexpr const char* kMappingDescription = "Nubrik";
// The prefix of the line that tells the user the mapping's verdict.
inline constexpr const char* kPortMappingPrefix = "ポート転送: ";

// Mapping is asked for (the PortMapping setting, --map/--no-map) and makes
// sense: links carry the echo service's address. An address chosen by hand
// (Address, --address) means the user forwards the port themselves, and a
// LAN address is reached without the router.
bool WantsPortMapping(bool portMappingSetting, std::string_view chosenAddress,
                      LinkHostSource hostSource);

// The external ports to try, in order: the listening port first, then the
// few above it (wrapping to 1024 past 65535) when the router has given it
// to another mapping.
std::vector<std::uint16_t> CandidateExternalPorts(std::uint16_t listeningPort);

// A mapping on the router is ours when it leads to the same internal address
// and port and carries our description: one left by a copy that was killed
// (or by the Windows object, whose mappings have no lease) is replaced, and
// only such a one is renewed or removed. A mapping to another port of this
// machine belongs to another copy that runs beside this one (another user's):
// it is another's like any other.
bool IsOurMapping(const platform::ExistingMapping& existing,
                  const platform::MappingRequest& wanted);

// When to renew a mapping granted for `leaseSeconds`: at half time; never
// for a permanent one (0).
std::optional<std::chrono::seconds> RenewalDelay(std::uint32_t leaseSeconds);

// How often the mapping is checked while serving: kMappingCheckInterval, or
// what the test harness's kMappingCheckVariable says (1 ms to that).
std::chrono::milliseconds MappingCheckInterval();

// 10/8, 172.16/12, 192.168/16 (private) and 100.64/10 (shared, the
// carrier's NAT): no internet host reaches such an address.
bool IsPrivateOrSharedIPv4(std::string_view address);

// What the mapping came to, before the echo service's answer is compared.
struct MappingOutcome {
  enum class Kind {
    kMapped,
    kNoRouter,         // no router answered discovery
    kNoAnswer,         // a router was found but did not answer the mapping in time
    kRefused,          // the router refused (Reason)
    kPortsTaken,       // every candidate port is held by another mapping
    kRouterNotOnline,  // the router's internet side is private or not connected
    kNotInTime,        // not settled within kPortMappingWait
  };
  Kind Result = Kind::kNotInTime;
  platform::Router Router;
  // kMapped: the mapping as the router made it (its external port and lease).
  platform::MappingRequest Made;
  std::string Reason;
  std::vector<std::uint16_t> TriedPorts;
};

// Maps `listeningPort` through `mapper` (on the calling thread): finds the
// router, tells a router without a public address apart, tries the
// candidate ports with the lease (permanent where the router takes only
// that), and replaces a stale mapping of ours on the way. When the router
// refuses a port outright (one that forwards only a set of ports refuses
// the rest), or every candidate is taken, it is asked to choose the port
// itself (PortMapper::AddMappingAnyPort); the outcome then carries its
// choice, and the refusal or kPortsTaken stands only where it offers none.
MappingOutcome MapListeningPort(platform::PortMapper& mapper, std::uint16_t listeningPort);

// The verdict once the echo service's address `echoAddress` is known.
struct PortMappingReport {
  bool Works = false;
  // "ポート転送: OK UPnP EXT:PORT -> INT:PORT" or "ポート転送: NG ...".
  std::string Line;
  // The port that goes into links: the mapped external one when it works,
  // else the listening port.
  std::uint16_t LinkPort = 0;
};

// A second NAT is named when the router's own external address is private
// or shared, or differs from the address the echo service saw.
PortMappingReport ReportPortMapping(const MappingOutcome& outcome, std::string_view echoAddress,
                                    std::uint16_t listeningPort);

// What became of a working mapping while serving, when the user must hear of
// it: the links are dead from the moment the router loses it.
struct MappingNotice {
  enum class Kind {
    kMappedAgain,  // the router no longer held it (it restarted): made again
    kFoundAgain,   // the router stopped answering where it was found; it was
                   // looked for again and the mapping made there
    kLost,         // gone and not made again (Cause); tried again meanwhile
  };
  Kind What = Kind::kLost;
  platform::MappingProtocol Protocol = platform::MappingProtocol::kUPnP;
  // The mapping as the router holds it now (kMappedAgain, kFoundAgain), or
  // as it was (kLost).
  platform::MappingRequest Made;
  // kLost: kNoRouter, kNoAnswer, kRefused (Reason), kPortsTaken or
  // kRouterNotOnline.
  MappingOutcome::Kind Cause = MappingOutcome::Kind::kNoAnswer;
  std::string Reason;
};

// The notice's line, in the verdict line's form, with `linkHost` (the
// address in links) as the external address.
std::string MappingNoticeLine(const MappingNotice& notice, std::string_view linkHost);

}  // namespace nubrik
