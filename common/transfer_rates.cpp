/*
 * Keeps a short history of byte counts for each transfer id and turns it into speeds. Update has
 * to be fed successive readings: it adds samples for running transfers, trims them to the window
 * and drops ids that have left the list. RateOf, on which SecondsLeft and TotalRate build, divides
 * the bytes between the oldest and newest sample by the time between them. An ended transfer needs
 * no samples, as its own start and end times suffice.
 */
#include "common/transfer_rates.h"

#include <cmath>
#include <set>

namespace nubrik {
namespace {

double Seconds(TransferRates::Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

}  // namespace

void TransferRates::Update(const std::vector<Transfer>& transfers, Clock::time_point now) {
  std::set<std::uint64_t> present;
  for (const Transfer& transfer : transfers) {
    present.insert(transfer.Id);
    if (transfer.End != TransferEnd::kRunning) continue;
    std::deque<Sample>& samples = samples_[transfer.Id];
    // The start is the first reading: nothing was sent then.
    if (samples.empty()) samples.push_back({transfer.Started, 0});
    // Sample times must rise strictly; a second reading at the same instant is dropped and adds no
    // zero-length span.
    if (now > samples.back().at) samples.push_back({now, transfer.Sent});
    // The newest sample older than the window stays as the baseline.
    while (samples.size() > 2 && samples[1].at <= now - kWindow) samples.pop_front();
  }
  for (auto it = samples_.begin(); it != samples_.end();) {
    // An ended transfer keeps its samples while it is still listed. erase returns the next
    // iterator, so the loop stays valid.
    it = present.count(it->first) != 0 ? std::next(it) : samples_.erase(it);
  }
}

double TransferRates::RateOf(const Transfer& transfer) const {
  if (transfer.End != TransferEnd::kRunning) {
    const double lasted = Seconds(transfer.Ended - transfer.Started);
    return lasted > 0 ? static_cast<double>(transfer.Sent) / lasted : 0;
  }
  auto found = samples_.find(transfer.Id);
  if (found == samples_.end() || found->second.size() < 2) return 0;
  const Sample& first = found->second.front();
  const Sample& last = found->second.back();
  const double span = Seconds(last.at - first.at);
  if (span <= 0 || last.sent < first.sent) return 0;
  // With 1,000,000 bytes at the first sample and 11,000,000 five seconds later, this gives
  // 2,000,000 bytes per second.
  return static_cast<double>(last.sent - first.sent) / span;
}

std::optional<std::uint64_t> TransferRates::SecondsLeft(const Transfer& transfer) const {
  if (transfer.End != TransferEnd::kRunning) return std::nullopt;
  const double rate = RateOf(transfer);
  if (rate <= 0) return std::nullopt;
  // The counts are unsigned: without this test, Sent beyond Length would wrap to a huge remainder.
  const std::uint64_t left = transfer.Length > transfer.Sent ? transfer.Length - transfer.Sent : 0;
  // 1000 bytes left at 300 per second is 3.33, reported as 4.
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
