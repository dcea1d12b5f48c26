// The speed, time left and texts that both front ends show for a transfer.
#include <gtest/gtest.h>

#include <cmath>

#include "transfers/transfer_rates.h"
#include "transfers/transfer_text.h"

namespace nubrik {
namespace {

using Clock = TransferRates::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TransferText, SizesRatesTimesAndPercents) {
  struct SizeCase {
    std::uint64_t bytes;
    const char* text;
  };
  const SizeCase sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {102348, "99.9 KB"},
      {102349, "100 KB"},
      {1048063, "1023 KB"},
      {1048064, "1.0 MB"},
      {64ull << 20, "64.0 MB"},
      {(5ull << 30) + (1ull << 29), "5.5 GB"},
      {3ull << 40, "3.0 TB"},
      {5000ull << 40, "5000 TB"},
  };
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatSize(c.bytes), c.text);
  }
  EXPECT_EQ(FormatRate(0), "0 B/s");
  EXPECT_EQ(FormatRate(-3), "0 B/s");
  EXPECT_EQ(FormatRate(1023.6), "1.0 KB/s");
  EXPECT_EQ(FormatRate(20.0 * 1024 * 1024), "20.0 MB/s");

  struct DurationCase {
    std::uint64_t seconds;
    const char* text;
  };
  const DurationCase durations[] = {
      {0, "0:00"},       {5, "0:05"},       {754, "12:34"},       {3599, "59:59"},
      {3600, "1:00:00"}, {3723, "1:02:03"}, {359999, "99:59:59"}, {360000, "99:59:59+"},
  };
  for (const DurationCase& c : durations) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatDuration(c.seconds), c.text);
  }

  struct PercentCase {
    std::uint64_t sent;
    std::uint64_t length;
    const char* text;
  };
  const PercentCase percents[] = {
      {0, 100, "0%"},
      {1, 100, "1%"},
      {999, 1000, "99%"},
      {1000, 1000, "100%"},
      {0, 0, "100%"},
      {UINT64_MAX - 1, UINT64_MAX, "99%"},
      {UINT64_MAX / 2, UINT64_MAX, "49%"},
  };
  for (const PercentCase& c : percents) {
    SCOPED_TRACE(std::to_string(c.sent) + "/" + std::to_string(c.length));
    EXPECT_EQ(FormatPercent(c.sent, c.length), c.text);
  }
}

class TransferRatesTest : public ::testing::Test {
 protected:
  Transfer Running(std::uint64_t id, std::uint64_t sent, std::uint64_t length = 100000000) {
    Transfer transfer;
    transfer.Id = id;
    transfer.Sent = sent;
    transfer.Length = length;
    transfer.Started = start_;
    return transfer;
  }

  Clock::time_point start_ = Clock::time_point() + std::chrono::hours(1);
  TransferRates rates_;
};

TEST_F(TransferRatesTest, SpeedBetweenStepsOfTheCountAndAStallThatRunsDown) {
  // Read four times a second; the system takes 3 MB every three seconds,
  // 1 MB a second in all. The speed is that, between the steps as well.
  Transfer transfer = Running(1, 0);
  for (int quarter = 1; quarter <= 4 * 30; ++quarter) {
    const auto now = start_ + milliseconds(250 * quarter);
    transfer.Sent = 3000000 * static_cast<std::uint64_t>(quarter / 12);
    rates_.Update({transfer}, now);
    if (quarter >= 12) {
      SCOPED_TRACE(quarter);
      EXPECT_DOUBLE_EQ(rates_.RateOf(transfer), 1000000);
    }
  }
  // Left: what remains at that speed, rounded up (70 MB at 1 MB/s).
  EXPECT_EQ(rates_.SecondsLeft(transfer), 70u);

  // Then it stands still: once the last step's three seconds have passed,
  // the speed falls, and after kStalledAfter it is 0.
  struct Case {
    int second;
    double rate;
  };
  const Case cases[] = {
      {31, 1000000},  // within the last step's time
      {34, 3000000.0 / 4}, {40, 3000000.0 / 10}, {45, 3000000.0 / 15}, {46, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    rates_.Update({transfer}, start_ + seconds(c.second));
    EXPECT_DOUBLE_EQ(rates_.RateOf(transfer), c.rate);
  }
  EXPECT_EQ(rates_.SecondsLeft(transfer), std::nullopt);
}

TEST_F(TransferRatesTest, SpeedOfASteadyCountAndOfANewTransfer) {
  // First seen a second after its start with 2 MB: since the start.
  Transfer transfer = Running(1, 2000000);
  rates_.Update({transfer}, start_ + seconds(1));
  EXPECT_DOUBLE_EQ(rates_.RateOf(transfer), 2000000);
  // Then 1 MB a second, read each second: the first pace leaves the window.
  for (int second = 2; second <= 11; ++second) {
    transfer.Sent += 1000000;
    rates_.Update({transfer}, start_ + seconds(second));
  }
  EXPECT_DOUBLE_EQ(rates_.RateOf(transfer), 1000000);
}

TEST_F(TransferRatesTest, EndedTransfersNewOnesAndTheTotal) {
  Transfer moving = Running(1, 0);
  Transfer stalled = Running(2, 0);  // nothing has moved yet
  Transfer ended = Running(3, 3000000, 3000000);
  ended.End = TransferEnd::kWhole;
  ended.Ended = start_ + seconds(2);
  Transfer cut = Running(4, 1000000);
  cut.End = TransferEnd::kCut;
  cut.Ended = start_ + seconds(4);

  rates_.Update({moving, stalled, ended, cut}, start_ + seconds(1));
  moving.Sent = 4000000;
  rates_.Update({moving, stalled, ended, cut}, start_ + seconds(3));
  EXPECT_DOUBLE_EQ(rates_.RateOf(moving), 4000000.0 / 3);
  EXPECT_DOUBLE_EQ(rates_.RateOf(stalled), 0);
  EXPECT_EQ(rates_.SecondsLeft(stalled), std::nullopt);
  // An ended one: its whole life, and nothing left.
  EXPECT_DOUBLE_EQ(rates_.RateOf(ended), 1500000);
  EXPECT_EQ(rates_.SecondsLeft(ended), std::nullopt);
  EXPECT_DOUBLE_EQ(rates_.RateOf(cut), 250000);
  // Only the running ones count in the total.
  EXPECT_DOUBLE_EQ(rates_.TotalRate({moving, stalled, ended, cut}), 4000000.0 / 3);

  // Gone from the list, forgotten: the same id seen anew counts afresh.
  rates_.Update({}, start_ + seconds(4));
  moving.Started = start_ + seconds(4);
  moving.Sent = 100;
  rates_.Update({moving}, start_ + seconds(5));
  EXPECT_DOUBLE_EQ(rates_.RateOf(moving), 100);
  // One never read: unknown.
  EXPECT_DOUBLE_EQ(rates_.RateOf(Running(9, 5)), 0);
}

}  // namespace
}  // namespace nubrik
