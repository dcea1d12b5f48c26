// How fast each transfer goes and how long it still needs, worked out from
// the counts that successive readings of the transfer list show. Both
// front ends read the list now and then (the window once a second, the
// console's status line four times) and keep one of these.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "common/transfer_list.h"

namespace nubrik {

class TransferRates {
 public:
  using Clock = std::chrono::steady_clock;
  // How far back a speed looks: long enough to even out the bursts in which
  // the system takes a slow client's bytes (it waits until a good part of
  // its buffer of a few megabytes is free), short enough to follow a change.
  static constexpr Clock::duration kWindow = std::chrono::seconds(5);

  // Takes a reading of the list made at `now`; forgets the transfers that
  // it no longer holds.
  void Update(const std::vector<Transfer>& transfers, Clock::time_point now);

  // Bytes per second: over the last kWindow while it runs (since its start
  // at first), over its whole life once it has ended. 0 while unknown.
  double RateOf(const Transfer& transfer) const;
  // Whole seconds until the end at that speed (rounded up); nothing once it
  // has ended or while nothing moves.
  std::optional<std::uint64_t> SecondsLeft(const Transfer& transfer) const;
  // The running transfers' speeds added up.
  double TotalRate(const std::vector<Transfer>& transfers) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t sent;
  };
  std::map<std::uint64_t, std::deque<Sample>> samples_;
};

}  // namespace nubrik
