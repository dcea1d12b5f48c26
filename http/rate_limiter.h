// Speed limits on file bodies: one for all of them together and one for
// each client address (all connections of an address share it), so that a
// user on a home line can share without choking their own connection.
//
// Each limit books time: a piece of n bytes takes n / rate seconds of it,
// and a body may send its next piece once every limit it is under has
// time free. A limit that has stood idle lends at most kIdleCredit, so a
// body may catch up for a late wake-up but never bursts for long. The
// limiter only reckons; the connection waits, so a cut ends the wait.
//
// A body books a piece before it waits for it, so that bodies take turns;
// what it booked and never sent (its connection was cut while it waited, or
// failed while sending) goes back when its share ends. Otherwise a client
// that asks and hangs up at once, again and again, would fill the schedule
// with time that no one uses: only the bodies under way hold anyone back,
// each by one piece.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace nubrik::http {

// Bytes per second; 0: no limit.
struct RateLimits {
  std::uint64_t total = 0;
  std::uint64_t perAddress = 0;
  bool Any() const { return total != 0 || perAddress != 0; }
};

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the limiter reads the time: the steady clock, or a test's own.
  using TimeSource = std::function<Clock::time_point()>;

 private:
  struct Bucket;
  // Where a body's last piece stands in each limit's schedule.
  struct Booking {
    Clock::time_point go;          // when it may go
    Clock::time_point totalEnd;    // where its time in the total ends
    Clock::time_point addressEnd;  // and in its address's
  };

 public:
  static constexpr Clock::duration kIdleCredit = std::chrono::milliseconds(100);
  // The longest single pause: a body behind much booked time at a low rate
  // (at 1 B/s each piece books 1,024 s) waits in several, since a pause is
  // counted in an int of milliseconds, which holds under 25 days.
  static constexpr std::chrono::milliseconds kLongestPause = std::chrono::hours(1);
  // Pieces carry about a sixteenth of a second of the tightest limit, so the
  // rate holds within a few percent over any second.
  static constexpr std::uint64_t kSmallestPiece = 1024;
  static constexpr std::uint64_t kLargestPiece = 256 * 1024;

  explicit RateLimiter(RateLimits limits, TimeSource now = &Clock::now);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // One body's place under the limits, from its first piece to its last.
  class Share {
   public:
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // The size of the next piece to book.
    std::uint64_t PieceBytes() const { return pieceBytes_; }
    // Books `bytes` and tells how long to wait before sending them (zero:
    // at once).
    Clock::duration Reserve(std::uint64_t bytes);
    // How long to pause now before the booked piece may go, in
    // milliseconds: at most kLongestPause, 0 once it may go. A body pauses
    // until this is 0.
    int PauseMilliseconds() const;
    // `bytes` of what was booked have gone out. Takes no lock.
    void Sent(std::uint64_t bytes) { unsent_ -= std::min(bytes, unsent_); }

   private:
    friend class RateLimiter;
    Share(RateLimiter& limiter, const std::string& addressGroup);

    RateLimiter& limiter_;
    // The address group's bucket (nodes of a map stay put), or none.
    std::string group_;
    Bucket* address_ = nullptr;
    std::uint64_t pieceBytes_ = kLargestPiece;
    Booking booked_;
    // Booked and not sent yet: given back at the end.
    std::uint64_t unsent_ = 0;
  };

  // The share of a body sent to an address of `addressGroup`
  // (AddressGroupOf, which the connection has from its admission).
  Share Join(const std::string& addressGroup);

  // The address accounts kept: those with a body under way or time booked
  // ahead, and at most as many again whose time has passed.
  std::size_t AddressAccounts();

 private:
  struct Bucket {
    Clock::time_point freeFrom;  // when the booked time runs out
    int users = 0;
  };
  // Books a piece at `now`: when it may go, and where its time ends.
  Booking Book(Bucket* address, std::uint64_t bytes, Clock::time_point now);
  // Takes back what is still ahead of `now` of the time that `booked`, the
  // last of `bytes` never sent, holds.
  void GiveBack(Bucket* address, std::uint64_t bytes, const Booking& booked, Clock::time_point now);
  // Whether `account` makes no difference any more: no body of its address
  // is under way, and its booked time has run out (the idle credit too).
  static bool Passed(const Bucket& account, Clock::time_point now);

  const RateLimits limits_;
  const TimeSource now_;
  std::mutex mutex_;
  Bucket total_;
  // One per address group. An account outlives the address's last body
  // until the time it booked has passed, or else short bodies one after
  // another would each start afresh. Passed ones are dropped by a sweep
  // when the map has doubled since the last, so it never holds more than
  // twice those that count, however many addresses come and go.
  static constexpr std::size_t kFewestBeforeSweep = 64;
  std::map<std::string, Bucket> addresses_;
  std::size_t sweepAt_ = kFewestBeforeSweep;
};

}  // namespace nubrik::http
