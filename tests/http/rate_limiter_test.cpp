// The speed limits' accounting, on a clock of the test's own: bodies that
// send as soon as the limiter lets them, over ten simulated seconds.
#include "http/rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/address_group.h"

namespace nubrik::http {
namespace {

using Clock = RateLimiter::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t kMiB = 1024 * 1024;

class RateLimiterTest : public ::testing::Test {
 protected:
  RateLimiter::TimeSource Time() {
    return [this] { return now_; };
  }

  // The share of a body sent to `peer`, made in place: a share cannot be
  // moved. (An IPv4 address is its own group, so the tests that use one
  // address only join with it.)
  static std::unique_ptr<RateLimiter::Share> Join(RateLimiter& limiter, const std::string& peer) {
    return std::unique_ptr<RateLimiter::Share>(
        new RateLimiter::Share(limiter.Join(AddressGroupOf(peer))));
  }

  // Bodies to each of `peers` (one body per entry) send piece after piece
  // for `span`, each as soon as the limiter lets it; sending itself takes
  // no time. The bytes each body sent.
  std::vector<std::uint64_t> Run(RateLimiter& limiter, const std::vector<std::string>& peers,
                                 Clock::duration span) {
    struct Body {
      std::unique_ptr<RateLimiter::Share> share;
      Clock::time_point next;
      std::uint64_t booked = 0;  // the piece that goes at `next`
      std::uint64_t sent = 0;
    };
    std::vector<Body> bodies;
    for (const auto& peer : peers) bodies.push_back({Join(limiter, peer), now_});
    const Clock::time_point end = now_ + span;
    for (;;) {
      Body* first = &bodies[0];
      for (Body& body : bodies) {
        if (body.next < first->next) first = &body;
      }
      if (first->next >= end) break;
      now_ = first->next;
      first->share->Sent(first->booked);
      first->sent += first->booked;
      first->booked = first->share->PieceBytes();
      const Clock::duration wait = first->share->Reserve(first->booked);
      EXPECT_GE(wait, Clock::duration::zero());
      first->next = now_ + wait;
    }
    now_ = end;
    std::vector<std::uint64_t> sent;
    for (const Body& body : bodies) sent.push_back(body.sent);
    return sent;
  }

  Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
};

TEST_F(RateLimiterTest, RatesHoldOverTenSeconds) {
  struct Case {
    const char* name;
    RateLimits limits;
    std::vector<std::string> peers;
    std::vector<double> expectedMiB;  // each body's share of the ten seconds
  };
  const std::string a = "192.0.2.1";
  const std::string b = "192.0.2.2";
  const Case cases[] = {
      {"total, one body", {1 * kMiB, 0}, {a}, {10}},
      {"total, eight bodies share it",
       {20 * kMiB, 0},
       std::vector<std::string>(8, a),
       std::vector<double>(8, 25)},
      {"total, two addresses share it", {1 * kMiB, 0}, {a, b}, {5, 5}},
      {"per address, one body", {0, 20 * kMiB}, {a}, {200}},
      {"per address, eight bodies of one address share it",
       {0, 1 * kMiB},
       std::vector<std::string>(8, a),
       std::vector<double>(8, 1.25)},
      {"per address, each address has its own", {0, 1 * kMiB}, {a, b, b}, {10, 5, 5}},
      {"per address, one IPv6 /64 is one address",
       {0, 1 * kMiB},
       {"2001:DB8:0:1:0:0:0:1", "2001:DB8:0:1:FFFF:0:0:2", "2001:DB8:0:2:0:0:0:1"},
       {5, 5, 10}},
      {"both: the total caps the addresses",
       {3 * kMiB, 1 * kMiB},
       {a, b, "192.0.2.3", "192.0.2.4"},
       {7.5, 7.5, 7.5, 7.5}},
      {"both: an address keeps to its own", {3 * kMiB, 1 * kMiB}, {a, a, b}, {5, 5, 10}},
      {"both: one address's queue holds no other back",
       {10 * kMiB, 1 * kMiB},
       {a, a, a, a, a, a, a, a, b},
       {1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimiter limiter(c.limits, Time());
    const std::vector<std::uint64_t> sent = Run(limiter, c.peers, seconds(10));
    ASSERT_EQ(sent.size(), c.expectedMiB.size());
    // Exact but for the pieces at either end and the idle credit, which
    // the first body to come may take alone.
    const double creditMiB = static_cast<double>(std::max(c.limits.total, c.limits.perAddress)) /
                             kMiB * std::chrono::duration<double>(RateLimiter::kIdleCredit).count();
    double sum = 0;
    double expectedSum = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE("body " + std::to_string(i));
      const double got = static_cast<double>(sent[i]) / kMiB;
      EXPECT_NEAR(got, c.expectedMiB[i], c.expectedMiB[i] * 0.02 + creditMiB + 0.1);
      sum += got;
      expectedSum += c.expectedMiB[i];
    }
    // In all, the credit is lent once per limit.
    std::set<std::string> groups;
    for (const auto& peer : c.peers) groups.insert(AddressGroupOf(peer));
    const double lent = c.limits.perAddress != 0 ? groups.size() : 1;
    EXPECT_NEAR(sum, expectedSum, expectedSum * 0.01 + creditMiB * lent + 0.1);
  }
}

TEST_F(RateLimiterTest, AnIdleLimitLendsOnlyAMoment) {
  const std::uint64_t rate = 1 * kMiB;
  RateLimiter limiter({rate, 0}, Time());
  RateLimiter::Share share = limiter.Join("192.0.2.1");
  now_ += seconds(30);
  // Without the clock moving, what may go at once is the credit's worth.
  std::uint64_t atOnce = 0;
  while (share.Reserve(share.PieceBytes()) == Clock::duration::zero()) {
    atOnce += share.PieceBytes();
    ASSERT_LT(atOnce, 10 * kMiB);
  }
  const double credit = std::chrono::duration<double>(RateLimiter::kIdleCredit).count();
  EXPECT_GE(atOnce, static_cast<std::uint64_t>(rate * credit));
  EXPECT_LE(atOnce, static_cast<std::uint64_t>(rate * credit) + share.PieceBytes());
  // Late wake-ups within the credit are made up, so the rate holds.
  EXPECT_NEAR(static_cast<double>(Run(limiter, {"192.0.2.1"}, seconds(10))[0]) / kMiB, 10, 0.2);
}

TEST_F(RateLimiterTest, WhatBodiesBookedAndNeverSentHoldsNoOneBack) {
  // Twenty bodies from one address book a piece each and are cut before
  // they have sent more than `sentEach`; then the next body books. A body
  // of the address that books nothing meanwhile keeps its account.
  struct Case {
    const char* name;
    RateLimits limits;
    std::uint64_t sentEach;
    std::string next;
  };
  const std::string a = "192.0.2.1";
  const std::string b = "192.0.2.2";
  const Case cases[] = {
      {"total, nothing sent", {1 * kMiB, 0}, 0, b},
      {"total, a quarter of each piece sent", {1 * kMiB, 0}, 16 * 1024, b},
      {"per address, nothing sent, the same address next", {0, 1 * kMiB}, 0, a},
      {"per address, a quarter sent, the same address next", {0, 1 * kMiB}, 16 * 1024, a},
      {"both, nothing sent, another address next", {1 * kMiB, 1 * kMiB}, 0, b},
      {"both, nothing sent, the same address next", {1 * kMiB, 1 * kMiB}, 0, a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimiter limiter(c.limits, Time());
    RateLimiter::Share waiting = limiter.Join(a);
    constexpr int kCut = 20;
    for (int i = 0; i < kCut; ++i) {
      RateLimiter::Share cut = limiter.Join(a);
      cut.Reserve(cut.PieceBytes());
      cut.Sent(c.sentEach);
    }
    // What was sent counts (less what the idle limit lent), nothing else.
    const auto sentTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kCut * c.sentEach) / kMiB));
    RateLimiter::Share next = limiter.Join(c.next);
    const Clock::duration wait = next.Reserve(12);
    EXPECT_GE(wait, std::max(Clock::duration::zero(), sentTime - RateLimiter::kIdleCredit));
    EXPECT_LE(wait, sentTime);
  }
}

TEST_F(RateLimiterTest, AStrangerWhoHangsUpAtOnceHoldsNoDownloadBack) {
  // For three seconds a stranger asks for a large file every millisecond
  // and hangs up a millisecond later, while another address downloads.
  RateLimiter limiter({1 * kMiB, 0}, Time());
  RateLimiter::Share download = limiter.Join("192.0.2.3");
  const std::uint64_t piece = download.PieceBytes();
  const Clock::duration pieceTime = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(piece) / kMiB));
  Clock::time_point downloadNext = now_ + download.Reserve(piece);
  std::uint64_t downloaded = 0;
  const Clock::time_point burstEnd = now_ + seconds(3);
  std::unique_ptr<RateLimiter::Share> stranger;
  for (; now_ < burstEnd; now_ += milliseconds(1)) {
    stranger.reset();
    if (now_ >= downloadNext) {
      download.Sent(piece);
      downloaded += piece;
      downloadNext = now_ + download.Reserve(piece);
    }
    stranger = Join(limiter, "192.0.2.1");
    stranger->Reserve(stranger->PieceBytes());
  }
  stranger.reset();
  // The download kept at least half its rate, since one stranger's piece
  // at most was booked ahead of each of its own.
  EXPECT_GE(downloaded, 3 * kMiB / 2);
  // Once the stranger has gone, the download goes on within a piece's
  // time, and a small file from a third address comes right after it.
  EXPECT_LE(downloadNext - now_, pieceTime);
  RateLimiter::Share small = limiter.Join("192.0.2.2");
  EXPECT_LE(small.Reserve(12), 2 * pieceTime);
}

TEST_F(RateLimiterTest, TimeThatHasPassedUnusedIsNotLentAgain) {
  // Bodies that stalled at their turn and fail long after it give nothing
  // back: their turns have passed, and handing that time to those who come
  // next would let them go over the limit.
  RateLimiter limiter({1 * kMiB, 0}, Time());
  std::vector<std::unique_ptr<RateLimiter::Share>> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(Join(limiter, "192.0.2.1"));
    stalled.back()->Reserve(stalled.back()->PieceBytes());
  }
  RateLimiter::Share busy = limiter.Join("192.0.2.2");
  Clock::duration booked{};
  for (int i = 0; i < 160; ++i) {
    booked = busy.Reserve(busy.PieceBytes());
    busy.Sent(busy.PieceBytes());
  }
  now_ += seconds(5);
  stalled.clear();
  RateLimiter::Share next = limiter.Join("192.0.2.3");
  const std::uint64_t piece = busy.PieceBytes();
  EXPECT_EQ(next.Reserve(piece), booked - seconds(5) + Clock::duration(seconds(1)) * piece / kMiB);
}

TEST_F(RateLimiterTest, AnAddressStartsAfreshOnlyOnceItsBookedTimeHasPassed) {
  RateLimiter limiter({0, 64 * 1024}, Time());
  std::unique_ptr<RateLimiter::Share> first = Join(limiter, "192.0.2.1");
  // Books and sends ten seconds' worth.
  for (int i = 0; i < 160; ++i) {
    first->Reserve(first->PieceBytes());
    first->Sent(first->PieceBytes());
  }
  {
    RateLimiter::Share second = limiter.Join("192.0.2.1");
    EXPECT_GT(second.Reserve(second.PieceBytes()), seconds(9));
    RateLimiter::Share other = limiter.Join("192.0.2.2");
    EXPECT_EQ(other.Reserve(other.PieceBytes()), Clock::duration::zero());
  }
  // Its last body gone, the address still has its ten seconds booked.
  first.reset();
  {
    RateLimiter::Share again = limiter.Join("192.0.2.1");
    EXPECT_GT(again.Reserve(again.PieceBytes()), seconds(9));
  }
  now_ += seconds(10);
  RateLimiter::Share later = limiter.Join("192.0.2.1");
  EXPECT_EQ(later.Reserve(later.PieceBytes()), Clock::duration::zero());
}

TEST_F(RateLimiterTest, ShortBodiesOneAfterAnotherKeepToTheLimitPerAddress) {
  // 8 KiB ranges, each on a connection of its own, one after another for
  // ten seconds: together no faster than one long download.
  constexpr std::uint64_t kRate = 64 * 1024;
  constexpr std::uint64_t kRange = 8 * 1024;
  RateLimiter limiter({0, kRate}, Time());
  const Clock::time_point end = now_ + seconds(10);
  std::uint64_t sent = 0;
  for (;;) {
    RateLimiter::Share body = limiter.Join("192.0.2.1");
    const Clock::duration wait = body.Reserve(kRange);
    if (now_ + wait >= end) break;
    now_ += wait;
    body.Sent(kRange);
    sent += kRange;
    ASSERT_LT(sent, 100 * kRate) << "the limit does not hold";
  }
  // Ten seconds' worth, and the idle credit lent at the start.
  const double credit = std::chrono::duration<double>(RateLimiter::kIdleCredit).count();
  EXPECT_NEAR(static_cast<double>(sent), 10.0 * kRate, credit * kRate + kRange);
}

TEST_F(RateLimiterTest, AccountsOfAddressesWhoseTimeHasPassedAreDropped) {
  // Ten thousand addresses, a second apart, each sending one piece: each
  // account still has time booked when its body ends.
  RateLimiter limiter({0, 64 * 1024}, Time());
  std::size_t most = 0;
  for (int i = 0; i < 10000; ++i) {
    now_ += seconds(1);
    RateLimiter::Share body =
        limiter.Join("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1");
    ASSERT_EQ(body.Reserve(body.PieceBytes()), Clock::duration::zero());
    body.Sent(body.PieceBytes());
    most = std::max(most, limiter.AddressAccounts());
  }
  EXPECT_LE(most, 64u);
}

TEST_F(RateLimiterTest, ABodyPausesUntilItsTurnHoweverFarAheadItIs) {
  // At 1 B/s each piece books 1,024 s: 2,098 pieces ahead are more
  // milliseconds than an int holds, 4,195 more than an unsigned one.
  struct Case {
    const char* name;
    std::uint64_t rate;
    int piecesAhead;
  };
  const Case cases[] = {
      {"nothing ahead", 1, 0},
      {"a few short pieces ahead", 1 * kMiB, 10},
      {"an int's worth of milliseconds ahead", 1, 2100},
      {"an unsigned int's worth of milliseconds ahead", 1, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimiter limiter({c.rate, 0}, Time());
    RateLimiter::Share ahead = limiter.Join("192.0.2.1");
    for (int i = 0; i < c.piecesAhead; ++i) {
      ahead.Reserve(ahead.PieceBytes());
      ahead.Sent(ahead.PieceBytes());
    }
    RateLimiter::Share share = limiter.Join("192.0.2.2");
    const Clock::time_point turn = now_ + share.Reserve(share.PieceBytes());
    int pauses = 0;
    for (int pause; (pause = share.PauseMilliseconds()) > 0;) {
      EXPECT_LE(pause, RateLimiter::kLongestPause.count());
      now_ += milliseconds(pause);
      ASSERT_LT(++pauses, 2000);
    }
    EXPECT_GE(now_, turn);
    EXPECT_LT(now_ - turn, milliseconds(1));
  }
}

TEST_F(RateLimiterTest, PiecesCarryAboutASixteenthOfASecond) {
  struct Case {
    RateLimits limits;
    std::uint64_t piece;
  };
  const Case cases[] = {
      {{1 * kMiB, 0}, 64 * 1024},
      {{0, 1 * kMiB}, 64 * 1024},
      {{20 * kMiB, 1 * kMiB}, 64 * 1024},
      {{20 * kMiB, 0}, RateLimiter::kLargestPiece},
      {{1000, 0}, RateLimiter::kSmallestPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limits.total) + " " + std::to_string(c.limits.perAddress));
    RateLimiter limiter(c.limits, Time());
    EXPECT_EQ(limiter.Join("192.0.2.1").PieceBytes(), c.piece);
  }
}

}  // namespace
}  // namespace nubrik::http
