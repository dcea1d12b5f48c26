// The pinhole kept while serving, through a fake router: renewed at each
// check, opened again when the router forgot it, looked for again when the
// router stops answering, closed at Stop, and closed at once when it came
// after the start-up's deadline.
#include "reach/pinhole_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "reach/port_mapping_rules.h"
#include "support/eventually.h"
#include "support/fake_router.h"

namespace nubrik {
namespace {

using testing::Eventually;

using Clock = std::chrono::steady_clock;
using Kind = PinholeOutcome::Kind;

// A check interval short enough for a test to see a few checks.
constexpr std::chrono::milliseconds kQuickChecks{50};
// Long enough that no check comes while a test looks.
constexpr std::chrono::milliseconds kNoChecks{std::chrono::minutes(10)};

class Notices {
 public:
  void Follow(PinholeKeeper& keeper) {
    keeper.Announce([this](const PinholeNotice& notice) {
      std::lock_guard<std::mutex> lock(lock_);
      told_.push_back(notice);
    });
  }
  std::vector<PinholeNotice> Told() {
    std::lock_guard<std::mutex> lock(lock_);
    return told_;
  }

 private:
  std::mutex lock_;
  std::vector<PinholeNotice> told_;
};

TEST(PinholeKeeper, RenewsThePinholeAtEachCheckAndClosesItAtStop) {
  testing::FakeRouter router;
  router.GlobalIPv6 = "2001:db8:77::2";
  PinholeKeeper keeper(8080, kQuickChecks);
  const PinholeOutcome outcome = keeper.Settle(Clock::now() + kPortMappingWait);
  ASSERT_EQ(outcome.Result, Kind::kOpened);
  ASSERT_TRUE(router.AwaitPinholeUpdates(2, 10));
  for (const std::string& renewed : router.PinholeUpdates()) EXPECT_EQ(renewed, outcome.UniqueId);
  EXPECT_EQ(router.Pinholes().size(), 1u);
  keeper.Stop();
  EXPECT_TRUE(router.Pinholes().empty());
}

TEST(PinholeKeeper, APinholeTheRouterForgotIsOpenedAgainAndTold) {
  testing::FakeRouter router;
  router.GlobalIPv6 = "2001:db8:77::2";
  PinholeKeeper keeper(8080, kQuickChecks);
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kOpened);
  Notices notices;
  notices.Follow(keeper);
  router.Restart(false);
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  const PinholeNotice notice = notices.Told()[0];
  EXPECT_EQ(notice.What, PinholeNotice::Kind::kOpenedAgain);
  EXPECT_EQ(notice.Address, "2001:db8:77::2");
  EXPECT_EQ(notice.Port, 8080);
  ASSERT_EQ(router.Pinholes().size(), 1u);
  keeper.Stop();
  EXPECT_TRUE(router.Pinholes().empty());
}

TEST(PinholeKeeper, ARouterOnANewControlPortIsFoundAgain) {
  testing::FakeRouter router;
  router.GlobalIPv6 = "2001:db8:77::2";
  PinholeKeeper keeper(8080, kQuickChecks);
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kOpened);
  Notices notices;
  notices.Follow(keeper);
  router.Restart(true);
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  EXPECT_EQ(notices.Told()[0].What, PinholeNotice::Kind::kOpenedAgain);
  EXPECT_EQ(router.Pinholes().size(), 1u);
  keeper.Stop();
  EXPECT_TRUE(router.Pinholes().empty());
}

TEST(PinholeKeeper, ALossIsToldOnceWithTheRoutersReason) {
  testing::FakeRouter router;
  router.GlobalIPv6 = "2001:db8:77::2";
  PinholeKeeper keeper(8080, kQuickChecks);
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kOpened);
  Notices notices;
  notices.Follow(keeper);
  // The router restarts and from then on refuses.
  router.RefusePinholes("703 PinholeSpaceExhausted");
  router.Restart(false);
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  // Two more tries, which say nothing.
  ASSERT_TRUE(router.AwaitPinholeUpdates(router.PinholeUpdates().size() + 2, 10));
  const auto told = notices.Told();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].What, PinholeNotice::Kind::kLost);
  EXPECT_EQ(told[0].Cause, Kind::kRefused);
  EXPECT_EQ(told[0].Reason, "703 PinholeSpaceExhausted");
  keeper.Stop();
}

TEST(PinholeKeeper, ALatePinholeIsClosedAtOnceSinceNobodyWasToldOfIt) {
  testing::FakeRouter router;
  router.GlobalIPv6 = "2001:db8:77::2";
  router.HoldFirewallDiscovery = true;
  PinholeKeeper keeper(8080, kNoChecks);
  const PinholeOutcome late = keeper.Settle(Clock::now() + std::chrono::milliseconds(100));
  EXPECT_EQ(late.Result, Kind::kNotInTime);
  // The address was known by then: the line can name it.
  EXPECT_EQ(late.Address, "2001:db8:77::2");
  router.Release();
  ASSERT_TRUE(router.AwaitPinholesAdded(1, 10));
  EXPECT_TRUE(Eventually([&] { return router.Pinholes().empty(); }));
  keeper.Stop();
}

TEST(PinholeKeeper, WithoutAGlobalAddressNothingIsAskedNorSaid) {
  testing::FakeRouter router;
  PinholeKeeper keeper(8080, kQuickChecks);
  EXPECT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kNoAddress);
  keeper.Stop();
  EXPECT_FALSE(router.AwaitPinholesAdded(1, 0));
}

}  // namespace
}  // namespace nubrik
