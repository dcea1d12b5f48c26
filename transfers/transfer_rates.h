// How fast each transfer goes and how long it still needs, worked out from
// the counts that successive readings of the transfer list show. Both
// front ends read the list now and then (the window once a second, the
// console's status line four times) and keep one of these.
//
// The count is what the client has acknowledged, so it moves as the bytes
// arrive; still, where the system cannot tell (the count is then what it
// has taken), it moves in steps: the system takes a slow client's bytes in
// bursts, whenever a good part of its send buffer (a few megabytes) has
// emptied, and each step stands for the bytes that went out since the step
// before. So the speed is measured between steps: from the last step at
// least kWindow before the latest reading to the latest step. While the
// count stands still for longer than its last step took, the time runs on,
// so a stall shows as a falling speed, and as 0 after kStalledAfter.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "transfers/transfer_list.h"

namespace nubrik {

class TransferRates {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::seconds(5);
  static constexpr Clock::duration kStalledAfter = std::chrono::seconds(15);

  // Takes a reading of the list made at `now`; forgets the transfers that
  // it no longer holds.
  void Update(const std::vector<Transfer>& transfers, Clock::time_point now);

  // Bytes per second: as above while it runs (since its start at first),
  // over its whole life once it has ended. 0 while unknown.
  double RateOf(const Transfer& transfer) const;
  // Whole seconds until the end at that speed (rounded up); nothing once it
  // has ended or while nothing moves.
  std::optional<std::uint64_t> SecondsLeft(const Transfer& transfer) const;
  // The running transfers' speeds added up.
  double TotalRate(const std::vector<Transfer>& transfers) const;

 private:
  // When the count reached a new value; the first is the start, at 0.
  struct Step {
    Clock::time_point at;
    std::uint64_t sent;
  };
  std::map<std::uint64_t, std::deque<Step>> steps_;
  Clock::time_point lastReading_;
};

}  // namespace nubrik
