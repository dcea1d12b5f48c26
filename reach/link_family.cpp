/*
 * Picks the address that links carry from the two checks' verdicts: ChooseLinkHost decides, and
 * ChooseLinkAddress turns its choice into a LinkAddress.
 */
#include "reach/link_family.h"

#include "common/url_host.h"

namespace nubrik {

LinkHostChoice ChooseLinkHost(bool hostFromEcho, ReachVerdict ipv4Check,
                              std::optional<ReachVerdict> ipv6Check) {
  if (!hostFromEcho) return LinkHostChoice::kFound;
  if (ipv4Check == ReachVerdict::kUnreachable && ipv6Check == ReachVerdict::kReachable) {
    return LinkHostChoice::kIPv6;
  }
  return LinkHostChoice::kFound;
}

LinkAddress ChooseLinkAddress(const LinkAddress& found, bool hostFromEcho, ReachVerdict ipv4Check,
                              const std::optional<IPv6Link>& ipv6) {
  const std::optional<ReachVerdict> ipv6Check =
      ipv6 ? std::optional<ReachVerdict>(ipv6->Check) : std::nullopt;
  // Past this line `ipv6` holds a value: without one, ipv6Check is empty, never equals kReachable,
  // and the choice is kFound.
  if (ChooseLinkHost(hostFromEcho, ipv4Check, ipv6Check) == LinkHostChoice::kFound) return found;
  return LinkAddress{UrlHost(ipv6->Address), ipv6->Port, found.Secret};
}

}  // namespace nubrik
