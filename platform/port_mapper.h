// Port mapping on the home router: asking the router that carries the
// default route to forward a TCP port from its internet side to this
// machine. Each system does it its own way (UPnP IGD or NAT-PMP through
// Debian's libraries on Linux, the system's UPnP NAT object on Windows);
// what to ask for, and what the answers mean, is decided above this
// interface (reach/port_mapping_rules.h), so that it can be tested with a
// fake router set through the seam below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nubrik::platform {

enum class MappingProtocol { kUPnP, kNatPmp };

struct Router {
  MappingProtocol Protocol = MappingProtocol::kUPnP;
  // The router's address on its internet side, as it reports it; empty
  // when it does not say (the Windows object says it only with a mapping).
  std::string ExternalAddress;
  // The router reports its internet side as not connected (UPnP). Debian's
  // miniupnpd does so when that side has a private address.
  bool Disconnected = false;
  // This machine's address towards the router, where mappings lead.
  std::string InternalAddress;
};

// One TCP mapping: the router's ExternalPort to InternalAddress:InternalPort.
struct MappingRequest {
  std::uint16_t ExternalPort = 0;
  std::uint16_t InternalPort = 0;
  std::string InternalAddress;
  // 0: permanent.
  std::uint32_t LeaseSeconds = 0;
  std::string Description;
};

enum class MappingStatus {
  kMapped,
  kConflict,             // the external port is held by another mapping
  kOnlyPermanentLeases,  // the router takes no lease but 0
  kRefused,              // any other refusal; Reason says why
  kNoAnswer,             // the router did not answer in time
  kNotOffered,           // AddMappingAnyPort: the router has no such request
};

struct MappingAnswer {
  MappingStatus Status = MappingStatus::kNoAnswer;
  // What the router made: NAT-PMP routers may pick another external port,
  // and may grant another lease than the one asked for.
  std::uint16_t ExternalPort = 0;
  std::uint32_t LeaseSeconds = 0;
  // The router's external address when the answer tells it, else empty.
  std::string ExternalAddress;
  // The router's own words for a refusal ("718 ConflictInMappingEntry").
  std::string Reason;
  // Set when the mapping was made over another protocol than the router was
  // found with (a UPnP router without AddAnyPortMapping that answers
  // NAT-PMP): its renewals, checks and removal go that way.
  std::optional<MappingProtocol> MadeWith;
};

// A mapping that the router holds on an external port now.
struct ExistingMapping {
  std::string InternalAddress;
  std::uint16_t InternalPort = 0;
  std::string Description;
};

// Made, used and released on one thread (the Windows object lives in that
// thread's COM apartment). Every call waits for the router a bounded time.
class PortMapper {
 public:
  virtual ~PortMapper() = default;

  // Looks for the router, waiting about `waitMs` for answers; nothing when
  // none answers.
  virtual std::optional<Router> FindRouter(int waitMs) = 0;
  // The TCP mapping on `externalPort`, where the protocol can tell (NAT-PMP
  // cannot: nothing).
  virtual std::optional<ExistingMapping> MappingAt(std::uint16_t externalPort) = 0;
  // Adds `request`, or renews it when it is already there.
  virtual MappingAnswer AddMapping(const MappingRequest& request) = 0;
  // Adds `request` on an external port that the router chooses (among the
  // ones it may forward: routers that share one IPv4 address among homes,
  // MAP-E, forward only a set of ports); `request.ExternalPort` is a wish.
  // The answer names the port. kNotOffered when the router has no such
  // request beyond AddMapping (UPnP IGDv1; NAT-PMP, whose AddMapping is one).
  // Renewed like any other mapping, with AddMapping on the port it got.
  virtual MappingAnswer AddMappingAnyPort(const MappingRequest& request) = 0;
  // Removes a mapping made by AddMapping or AddMappingAnyPort (`made` as
  // the router made it).
  virtual bool RemoveMapping(const MappingRequest& made) = 0;
};

// The system's port mapper, supplied by each back end.
std::unique_ptr<PortMapper> MakeSystemPortMapper();

// The port mapper in force: a test's, else the system's; nothing while the
// environment forbids the real router (below).
std::unique_ptr<PortMapper> MakePortMapper();
using PortMapperFactory = std::function<std::unique_ptr<PortMapper>()>;
// Tests install a fake router this way (an empty factory restores the system's).
void SetPortMapperForTesting(PortMapperFactory factory);

// The test harness sets this variable (to anything): then a program that
// would reach the machine's real router through the system's port mapper
// refuses to, loudly, instead of sending discovery into the real network.
inline constexpr const char* kNoRouterVariable = "NUBRIK_NO_ROUTER";
// True when that variable is set and no test's port mapper is installed.
bool RealRouterForbidden();

}  // namespace nubrik::platform
