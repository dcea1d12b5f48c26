// Pinholes in the home router's IPv6 firewall: where the machine has a
// global IPv6 address, no address translation stands in the way, but the
// router drops new inbound connections unless it is asked to let those to
// one address and port through (UPnP IGDv2's WANIPv6FirewallControl).
// Beside the IPv4 port mapper (platform/port_mapper.h), with a seam of its
// own: what to ask for and when to renew is decided above it
// (reach/pinhole_rules.h), so that a fake router can stand in for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nubrik::platform {

// The router's IPv6 firewall, as its control service reports it.
struct IPv6Firewall {
  // The firewall is on (when it is off, nothing needs opening).
  bool Enabled = true;
  // The router lets pinholes be opened at all.
  bool InboundPinholeAllowed = true;
};

// One pinhole: TCP from anywhere to InternalAddress:InternalPort.
struct PinholeRequest {
  std::string InternalAddress;
  std::uint16_t InternalPort = 0;
  std::uint32_t LeaseSeconds = 0;
};

enum class PinholeStatus {
  kOpened,
  kNoSuchPinhole,  // an update for a pinhole the router no longer holds
  kRefused,        // any other refusal; Reason says why
  kNoAnswer,       // the router did not answer in time
};

struct PinholeAnswer {
  PinholeStatus Status = PinholeStatus::kNoAnswer;
  // The router's name for the pinhole (kOpened by AddPinhole), which renewal
  // and removal give back.
  std::string UniqueId;
  // The router's own words for a refusal ("606 Action not authorized").
  std::string Reason;
};

// Made, used and released on one thread. Every call waits for the router a
// bounded time.
class PinholeOpener {
 public:
  virtual ~PinholeOpener() = default;

  // This machine's stable global IPv6 address (platform/global_ipv6_address.h);
  // empty when it has none, and then there is nothing to open.
  virtual std::string GlobalAddress() = 0;
  // Looks for the router's IPv6 firewall control over IPv6, waiting about
  // `waitMs` for answers, and talks to it from `ownAddress` from then on (a
  // router in secure mode opens pinholes only to the address that asks);
  // nothing when no router offers one.
  virtual std::optional<IPv6Firewall> FindFirewall(const std::string& ownAddress, int waitMs) = 0;
  virtual PinholeAnswer AddPinhole(const PinholeRequest& request) = 0;
  // Gives the pinhole `uniqueId` a new lease of `leaseSeconds`.
  virtual PinholeAnswer UpdatePinhole(const std::string& uniqueId, std::uint32_t leaseSeconds) = 0;
  virtual bool DeletePinhole(const std::string& uniqueId) = 0;
};

// The system's pinhole opener; nothing where the system has none.
std::unique_ptr<PinholeOpener> MakeSystemPinholeOpener();

// The pinhole opener in force: a test's, else the system's; nothing while
// the environment forbids the real router (platform/port_mapper.h's
// kNoRouterVariable).
std::unique_ptr<PinholeOpener> MakePinholeOpener();
using PinholeOpenerFactory = std::function<std::unique_ptr<PinholeOpener>()>;
// Tests install a fake router this way (an empty factory restores the system's).
void SetPinholeOpenerForTesting(PinholeOpenerFactory factory);

}  // namespace nubrik::platform
