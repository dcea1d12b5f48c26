// The check from outside between the program and nubrik-echo, both sides of
// the wire: the program GETs ReachCheckTarget at the host and port of its
// address-echo service; the echo connects back to the caller's own address
// (never anywhere else) at the port named, GETs the probe path there
// (kReachProbePath and the nonce) and reports in a one-line text/plain body
// whether the answer was the expected text. The echo sends back only its
// verdict, never what it received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubrik {

// The path of the check on the echo service; a service without the check
// answers it with 404 or anything else that is not a report.
inline constexpr std::string_view kReachCheckPath = "/reach";

// The nonce and the answer are 16 to 64 letters and digits.
inline constexpr std::size_t kMinReachToken = 16;
inline constexpr std::size_t kMaxReachToken = 64;
bool IsReachToken(std::string_view text);

// "/reach?port=PORT&nonce=NONCE&answer=ANSWER".
std::string ReachCheckTarget(std::uint16_t port, std::string_view nonce, std::string_view answer);

// What the echo found when it connected back.
enum class CallBackOutcome {
  kAnswered,     // the expected answer came: the program itself is reachable
  kRefused,      // the connection failed at once (refused, reset, unreachable)
  kTimedOut,     // no connection, or no whole answer, within the time limit
  kOtherAnswer,  // something else answered there: another server, a router's page
};

struct ReachReport {
  CallBackOutcome Outcome = CallBackOutcome::kRefused;
  std::string Where;  // the address and port tried: "203.0.113.7:8080", "[2001:db8::1]:8080"
  int Status = 0;     // of another answer; 0 when it was no HTTP answer
  bool operator==(const ReachReport&) const = default;
};

// "reach ok 203.0.113.7:8080", "reach refused ...", "reach timeout ...",
// "reach other 203.0.113.7:8080 401", with a line end.
std::string FormatReachReport(const ReachReport& report);
// The report in a body, trailing blanks and line ends allowed; nothing for
// any other body.
std::optional<ReachReport> ParseReachReport(std::string_view body);

}  // namespace nubrik
