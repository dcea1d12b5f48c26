// The check from outside: whether the links work from the internet. The
// program asks the echo service at the host and port of GetIPURL to connect
// back to it (reach_exchange.h) while its server answers the probe
// (reach_probe.h), and turns the echo's report into one line for the user:
// "到達確認: OK ...", "到達確認: NG ..." or "到達確認: -- ..." when the check
// could not be made. The verdict and the address tried come first, so a
// script can read them; the rest tells a person what to do. The check over
// IPv6 asks the echo at its host's IPv6 address, so that the echo sees, and
// connects back to, the caller's IPv6 address; its line is
// "到達確認 (IPv6): ...".
#pragma once

#include <cstdint>
#include <string>

#include "client/http_client.h"
#include "reach/reach_probe.h"

namespace nubrik {

enum class ReachVerdict {
  kReachable,    // OK: the program itself answered from outside
  kUnreachable,  // NG: nothing, or something else, answered there
  kNotChecked,   // --: the service has no check, could not be asked, or was busy
};

struct ReachResult {
  ReachVerdict Verdict = ReachVerdict::kNotChecked;
  // The line's text after the verdict.
  std::string Text;
  // The family the check was made over.
  platform::IpFamily Family = platform::IpFamily::kV4;
};

// The echo gives up on the connection back after 2.5 s, so its report
// arrives well within these limits.
inline constexpr HttpClientLimits kReachCheckLimits{2'000, 4'000};

// Asks the service at the host and port of `getIPURL` to check `port` of
// the caller's address; `probe` is what the running server answers the
// echo's request from. Never raises; takes at most `limits` (and the name
// lookup of the service's host, which the address lookup has just made).
// The built-in default service is not asked: it has no check.
ReachResult CheckReach(const std::string& getIPURL, std::uint16_t port, ReachProbe& probe,
                       const HttpClientLimits& limits = kReachCheckLimits);
// The same over `family`: over IPv6 the service is reached at an IPv6
// address of its host (or the IPv6 address in the URL's brackets) and
// checks `port` of the caller's IPv6 address. A host without an IPv6
// address gives "--" with a text that says so, and nothing is asked.
// Checks over both families may run at once with one probe.
ReachResult CheckReach(const std::string& getIPURL, std::uint16_t port, ReachProbe& probe,
                       platform::IpFamily family,
                       const HttpClientLimits& limits = kReachCheckLimits);

// The same, with the request to the service leaving from `sourceAddress`
// (numeric, of `family`): the service checks the address that asks, and
// over IPv6 the system would choose a privacy address, which no pinhole
// leads to.
ReachResult CheckReach(const std::string& getIPURL, std::uint16_t port, ReachProbe& probe,
                       platform::IpFamily family, const std::string& sourceAddress,
                       const HttpClientLimits& limits = kReachCheckLimits);

// The result that stands when the check has not ended within `seconds`.
ReachResult ReachCheckTooSlow(const std::string& getIPURL, int seconds,
                              platform::IpFamily family = platform::IpFamily::kV4);

// "到達確認: " (over IPv6 "到達確認 (IPv6): ") followed by "OK", "NG" or
// "--", a blank and the text.
std::string ReachLine(const ReachResult& result);

}  // namespace nubrik
