#include "http/rate_limiter.h"

#include <algorithm>

#include "common/address_group.h"

namespace nubrik::http {
namespace {

// The time `bytes` take at `rate` bytes per second.
RateLimiter::Clock::duration TimeFor(std::uint64_t bytes, std::uint64_t rate) {
  const double seconds = static_cast<double>(bytes) / static_cast<double>(rate);
  return std::chrono::duration_cast<RateLimiter::Clock::duration>(
      std::chrono::duration<double>(seconds));
}

// About a sixteenth of a second of the tightest of the limits in force.
std::uint64_t PieceFor(const RateLimits& limits) {
  std::uint64_t tightest = 0;
  for (std::uint64_t rate : {limits.total, limits.perAddress}) {
    if (rate != 0 && (tightest == 0 || rate < tightest)) tightest = rate;
  }
  if (tightest == 0) return RateLimiter::kLargestPiece;
  return std::clamp<std::uint64_t>(tightest / 16, RateLimiter::kSmallestPiece,
                                   RateLimiter::kLargestPiece);
}

}  // namespace

RateLimiter::RateLimiter(RateLimits limits, TimeSource now)
    : limits_(limits), now_(std::move(now)) {}

RateLimiter::Share RateLimiter::Join(const std::string& peerAddress) {
  return Share(*this, peerAddress);
}

RateLimiter::Share::Share(RateLimiter& limiter, const std::string& peerAddress)
    : limiter_(limiter), pieceBytes_(PieceFor(limiter.limits_)) {
  if (limiter_.limits_.perAddress == 0) return;
  group_ = AddressGroupOf(peerAddress);
  std::lock_guard<std::mutex> lock(limiter_.mutex_);
  address_ = &limiter_.addresses_[group_];
  ++address_->users;
}

RateLimiter::Share::~Share() {
  if (!address_) return;
  std::lock_guard<std::mutex> lock(limiter_.mutex_);
  if (--address_->users == 0) limiter_.addresses_.erase(group_);
}

RateLimiter::Clock::duration RateLimiter::Share::Reserve(std::uint64_t bytes) {
  const Clock::time_point now = limiter_.now_();
  {
    std::lock_guard<std::mutex> lock(limiter_.mutex_);
    goAt_ = limiter_.Book(address_, bytes, now);
  }
  return goAt_ > now ? goAt_ - now : Clock::duration::zero();
}

int RateLimiter::Share::PauseMilliseconds() const {
  const Clock::duration left = goAt_ - limiter_.now_();
  if (left <= Clock::duration::zero()) return 0;
  const auto pause = std::min<std::chrono::milliseconds>(
      std::chrono::ceil<std::chrono::milliseconds>(left), kLongestPause);
  return static_cast<int>(pause.count());
}

RateLimiter::Clock::time_point RateLimiter::Book(Bucket* address, std::uint64_t bytes,
                                                 Clock::time_point now) {
  // The piece goes when every limit it is under has time free. The total
  // counts it in its own first free slot, so that an address waiting for
  // its own limit never holds the others back; the address counts it from
  // when it goes, which holds back only that address's other bodies.
  const Clock::time_point earliest = now - kIdleCredit;
  Clock::time_point start = earliest;
  if (limits_.total != 0) {
    const Clock::time_point slot = std::max(earliest, total_.freeFrom);
    total_.freeFrom = slot + TimeFor(bytes, limits_.total);
    start = slot;
  }
  if (address) {
    start = std::max(start, address->freeFrom);
    address->freeFrom = start + TimeFor(bytes, limits_.perAddress);
  }
  return start;
}

}  // namespace nubrik::http
