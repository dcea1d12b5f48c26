// The server's side of the check from outside: while a check is pending the
// program answers one unguessable path with an unguessable text, and the
// echo service that connects back compares what it gets with that text. A
// router's own page, or any other server that answers on the port, cannot
// know it. Before and after a check the path is like any other: 404.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubrik {

// Where the probe's path starts; the pending nonce follows.
inline constexpr std::string_view kReachProbePath = "/.nubrik-reach/";

class ReachProbe {
 public:
  struct Pair {
    std::string Nonce;   // the last part of the path the echo asks for
    std::string Answer;  // the body it must get
  };

  // Makes a fresh pair from the system's random source and answers it until
  // End; nothing when the source fails. Checks over IPv4 and IPv6 may run
  // side by side, each with a pair of its own.
  std::optional<Pair> Begin();
  // Ends `pair`'s answering; without one, every pair's.
  void End(const Pair& pair);
  void End();

  // For the request handler, on any connection thread: the body for a GET
  // of `documentPath` while that is the pending probe's path.
  std::optional<std::string> AnswerFor(std::string_view documentPath) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Pair> pending_;
};

}  // namespace nubrik
