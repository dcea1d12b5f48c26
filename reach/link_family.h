// Which address the links carry when this machine can be reached over IPv6
// as well: a home behind DS-Lite or a carrier's NAT often cannot be reached
// at the IPv4 address the echo service saw, while its own IPv6 address,
// with a pinhole for the port, can. The checks from outside over both
// families decide; the IPv4 address stays whenever it may work, because
// every recipient can use it, and not every recipient has IPv6.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reach/link_address.h"
#include "reach/reach_check.h"

namespace nubrik {

enum class LinkHostChoice {
  kFound,  // the host FindLinkAddress gave: the echo's IPv4 address, or the chosen one
  kIPv6,   // this machine's IPv6 address, behind its pinhole
};

// The rule. `hostFromEcho`: whether the links' host came from the echo
// service (LinkHostFromEcho); a chosen address (Address, --address, --lan)
// always stays. `ipv4Check`: the verdict of the check from outside over
// IPv4. `ipv6Check`: that of the check over IPv6, nothing when there is no
// IPv6 address with a pinhole to offer. IPv6 only when the IPv4 check says
// NG and the IPv6 one says OK: an IPv4 check that could not be made (--)
// proves nothing against the IPv4 address, and when both say NG the IPv6
// address is no better.
LinkHostChoice ChooseLinkHost(bool hostFromEcho, ReachVerdict ipv4Check,
                              std::optional<ReachVerdict> ipv6Check);

// This machine's IPv6 address behind its pinhole, with its check's verdict.
struct IPv6Link {
  std::string Address;  // as the system writes it, with or without brackets
  std::uint16_t Port = 0;
  ReachVerdict Check = ReachVerdict::kNotChecked;
};

// The links' address by the rule: `found`, or the IPv6 address in brackets
// at its port ("http://[2001:db8::7]:8080/..."), with `found`'s secret.
LinkAddress ChooseLinkAddress(const LinkAddress& found, bool hostFromEcho, ReachVerdict ipv4Check,
                              const std::optional<IPv6Link>& ipv6);

}  // namespace nubrik
