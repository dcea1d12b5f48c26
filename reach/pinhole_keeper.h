// Keeps the pinhole in the router's IPv6 firewall open while the program
// serves: opens it on a thread of its own (beside the IPv4 mapping and the
// address lookup, so the start-up waits for the router only a bounded
// time), renews its lease at every check (which tells a router that has
// forgotten it, and it is opened again), moves it when the machine's
// address changes, and closes it when serving ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reach/pinhole_rules.h"

namespace nubrik {

class PinholeKeeper {
 public:
  // Starts opening the way in to `listeningPort` at once, through
  // platform::MakePinholeOpener; the pinhole is renewed every
  // `checkInterval` (and at half its lease when that comes sooner).
  explicit PinholeKeeper(std::uint16_t listeningPort, std::chrono::milliseconds checkInterval);
  // Stop().
  ~PinholeKeeper();
  PinholeKeeper(const PinholeKeeper&) = delete;
  PinholeKeeper& operator=(const PinholeKeeper&) = delete;

  // The outcome once the pinhole is settled, or kNotInTime at `deadline`
  // (kNoAddress when by then the machine is known to have no global IPv6
  // address). The answer is final: a pinhole that the router opens only
  // after the deadline is closed at once, since nobody was told of it.
  PinholeOutcome Settle(std::chrono::steady_clock::time_point deadline);

  // From now on, what becomes of the pinhole while serving is told to
  // `tell`, on the keeper's thread, until Stop. `tell` must not call the
  // keeper.
  using NoticeSink = std::function<void(const PinholeNotice&)>;
  void Announce(NoticeSink tell);

  // This machine's global IPv6 address is now `address` (a new prefix after
  // the router restarted, or the provider renumbered): the pinhole is opened
  // to it, asked from it (a router in secure mode opens pinholes only to the
  // address that asks), and the old one closed. Gives what opening came to,
  // or kNotInTime at `deadline`; nothing when no pinhole is kept (none was
  // opened at start-up, or Stop has begun). A move that fails is tried
  // again at the checks, and told as the pinhole opened again once it works,
  // as is one that works after the deadline.
  std::optional<PinholeOutcome> MoveTo(const std::string& address,
                                       std::chrono::steady_clock::time_point deadline);

  // Closes the pinhole and ends the thread. Waits for the router at most
  // kStopWait; a thread still held up by the router after that is left to
  // end on its own (and closes what it opens).
  void Stop();

  static constexpr std::chrono::seconds kStopWait{5};

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace nubrik
