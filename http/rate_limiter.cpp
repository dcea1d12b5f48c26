#include "http/rate_limiter.h"

#include <algorithm>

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

RateLimiter::Share RateLimiter::Join(const std::string& addressGroup) {
  return Share(*this, addressGroup);
}

RateLimiter::Share::Share(RateLimiter& limiter, const std::string& addressGroup)
    : limiter_(limiter), pieceBytes_(PieceFor(limiter.limits_)) {
  if (limiter_.limits_.perAddress == 0) return;
  group_ = addressGroup;
  const Clock::time_point now = limiter_.now_();
  std::lock_guard<std::mutex> lock(limiter_.mutex_);
  auto& accounts = limiter_.addresses_;
  if (accounts.size() >= limiter_.sweepAt_) {
    for (auto it = accounts.begin(); it != accounts.end();) {
      it = Passed(it->second, now) ? accounts.erase(it) : std::next(it);
    }
    limiter_.sweepAt_ = std::max(kFewestBeforeSweep, 2 * accounts.size());
  }
  address_ = &accounts[group_];
  ++address_->users;
}

RateLimiter::Share::~Share() {
  // A body that sent all it booked and has no address account takes no lock.
  if (!address_ && unsent_ == 0) return;
  const Clock::time_point now = limiter_.now_();
  std::lock_guard<std::mutex> lock(limiter_.mutex_);
  if (unsent_ != 0) limiter_.GiveBack(address_, unsent_, booked_, now);
  if (address_ && --address_->users == 0 && Passed(*address_, now)) {
    limiter_.addresses_.erase(group_);
  }
}

std::size_t RateLimiter::AddressAccounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return addresses_.size();
}

bool RateLimiter::Passed(const Bucket& account, Clock::time_point now) {
  return account.users == 0 && account.freeFrom <= now - kIdleCredit;
}

RateLimiter::Clock::duration RateLimiter::Share::Reserve(std::uint64_t bytes) {
  const Clock::time_point now = limiter_.now_();
  {
    std::lock_guard<std::mutex> lock(limiter_.mutex_);
    booked_ = limiter_.Book(address_, bytes, now);
  }
  unsent_ += bytes;
  return booked_.go > now ? booked_.go - now : Clock::duration::zero();
}

int RateLimiter::Share::PauseMilliseconds() const {
  const Clock::duration left = booked_.go - limiter_.now_();
  if (left <= Clock::duration::zero()) return 0;
  const auto pause = std::min<std::chrono::milliseconds>(
      std::chrono::ceil<std::chrono::milliseconds>(left), kLongestPause);
  return static_cast<int>(pause.count());
}

RateLimiter::Booking RateLimiter::Book(Bucket* address, std::uint64_t bytes,
                                       Clock::time_point now) {
  // The piece goes when every limit it is under has time free. The total
  // counts it in its own first free slot, so that an address waiting for
  // its own limit never holds the others back; the address counts it from
  // when it goes, which holds back only that address's other bodies.
  const Clock::time_point earliest = now - kIdleCredit;
  Booking booking{earliest, {}, {}};
  if (limits_.total != 0) {
    const Clock::time_point slot = std::max(earliest, total_.freeFrom);
    total_.freeFrom = booking.totalEnd = slot + TimeFor(bytes, limits_.total);
    booking.go = slot;
  }
  if (address) {
    booking.go = std::max(booking.go, address->freeFrom);
    address->freeFrom = booking.addressEnd = booking.go + TimeFor(bytes, limits_.perAddress);
  }
  return booking;
}

void RateLimiter::GiveBack(Bucket* address, std::uint64_t bytes, const Booking& booked,
                           Clock::time_point now) {
  // The unsent bytes are the end of what was booked. Of their time only
  // the part still ahead goes back: the rest has passed unused, and giving
  // it back would lend more than kIdleCredit. Whoever booked after them
  // keeps the turn it was given; whoever books from now on comes that much
  // sooner.
  auto ahead = [&](Clock::time_point end, std::uint64_t rate) {
    return std::clamp(end - now, Clock::duration::zero(), TimeFor(bytes, rate));
  };
  if (limits_.total != 0) total_.freeFrom -= ahead(booked.totalEnd, limits_.total);
  if (address) address->freeFrom -= ahead(booked.addressEnd, limits_.perAddress);
}

}  // namespace nubrik::http
