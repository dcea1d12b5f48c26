// The echo's side of the check from outside: one connection back to the
// caller's own address, at the port it named, with one fixed request, read
// to a few kilobytes at most, all within a time limit. The caller names the
// port and two tokens of letters and digits, nothing more: it cannot point
// the echo at another host or make it send other bytes.
#pragma once

#include <string>

#include "reach/reach_exchange.h"
#include "tools/echo/echo_request.h"

namespace nubrik::echo {

// The most bytes of the answer read: the expected one is a short header and
// a 32-character body.
inline constexpr std::size_t kMaxCallBackBytes = 4096;

// Connects to `peer` (the caller, in the server's text form) at
// `request.port`, GETs the probe path with `request.nonce`, and reports
// whether a 200 answer with exactly `request.answer` as its body came
// within `timeLimitMs`.
ReachReport CallBack(const std::string& peer, const EchoRequest& request, int timeLimitMs);

}  // namespace nubrik::echo
