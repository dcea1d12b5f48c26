/*
 * Turns successive readings of the transfer list into speeds and remaining times. Update keeps for
 * each running transfer a short history of the moments its count changed, and RateOf divides bytes
 * by time over that history; SecondsLeft and TotalRate build on RateOf. A running speed is
 * measured against the latest Update, not the clock, so Update has to come first.
 */
#include "transfers/transfer_rates.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace nubrik {
namespace {

double Seconds(TransferRates::Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

}  // namespace

void TransferRates::Update(const std::vector<Transfer>& transfers, Clock::time_point now) {
  lastReading_ = now;
  std::set<std::uint64_t> present;
  for (const Transfer& transfer : transfers) {
    present.insert(transfer.Id);
    if (transfer.End != TransferEnd::kRunning) continue;
    std::deque<Step>& steps = steps_[transfer.Id];
    // Starting from count 0, a first reading of 4000 bytes after 2 s already gives 2000 bytes per
    // second.
    if (steps.empty()) steps.push_back({transfer.Started, 0});
    if (transfer.Sent != steps.back().sent) steps.push_back({now, transfer.Sent});
    // The first kept is the last step at least kWindow old; at least the
    // last two are kept.
    while (steps.size() > 2 && steps[1].at <= now - kWindow) steps.pop_front();
  }
  // Ended transfers count as present too, so their history goes only once the list drops them.
  for (auto it = steps_.begin(); it != steps_.end();) {
    it = present.count(it->first) != 0 ? std::next(it) : steps_.erase(it);
  }
}

double TransferRates::RateOf(const Transfer& transfer) const {
  if (transfer.End != TransferEnd::kRunning) {
    const double lasted = Seconds(transfer.Ended - transfer.Started);
    return lasted > 0 ? static_cast<double>(transfer.Sent) / lasted : 0;
  }
  auto found = steps_.find(transfer.Id);
  if (found == steps_.end() || found->second.size() < 2) return 0;
  const std::deque<Step>& steps = found->second;
  const Step& first = steps.front();
  const Step& last = steps.back();
  if (lastReading_ - last.at > kStalledAfter) return 0;
  // The last step stands for the time since the one before; once the count
  // has stood still for longer than that, the time runs on.
  const Clock::duration lastStepTook = last.at - steps[steps.size() - 2].at;
  // With steps at 0, 4 and 6 s and a reading at 9 s, the last step took 2 s, so the span ends at 7
  // s.
  const Clock::time_point end = std::max(last.at, lastReading_ - lastStepTook);
  const double span = Seconds(end - first.at);
  return span > 0 ? static_cast<double>(last.sent - first.sent) / span : 0;
}

std::optional<std::uint64_t> TransferRates::SecondsLeft(const Transfer& transfer) const {
  if (transfer.End != TransferEnd::kRunning) return std::nullopt;
  const double rate = RateOf(transfer);
  if (rate <= 0) return std::nullopt;
  // A count past the length leaves 0 instead of wrapping round.
  const std::uint64_t left = transfer.Length > transfer.Sent ? transfer.Length - transfer.Sent : 0;
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(left) / rate));
}

double TransferRates::TotalRate(const std::vector<Transfer>& transfers) const {
  double total = 0;
  for (const Transfer& transfer : transfers) {
    if (transfer.End == TransferEnd::kRunning) total += RateOf(transfer);
  }
  return total;
}

}  // namespace nubrik
