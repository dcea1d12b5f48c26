// The mapping kept while serving, through a fake router: renewed at half
// its lease, checked in between and made again when the router lost it,
// the router looked for again when it stops answering, removed at the end
// (only while it is still ours), given up at the start-up's deadline.
#include "reach/port_mapping_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/fake_router.h"

namespace nubrik {
namespace {

using testing::Eventually;

using Clock = std::chrono::steady_clock;
using Kind = MappingOutcome::Kind;

// A check interval short enough for a test to see a few checks.
constexpr std::chrono::milliseconds kQuickChecks{50};

// The notices that a keeper tells, from its thread.
class Notices {
 public:
  void Follow(PortMappingKeeper& keeper) {
    keeper.Announce([this](const MappingNotice& notice) {
      std::lock_guard<std::mutex> lock(lock_);
      told_.push_back(notice);
    });
  }
  std::vector<MappingNotice> Told() {
    std::lock_guard<std::mutex> lock(lock_);
    return told_;
  }

 private:
  std::mutex lock_;
  std::vector<MappingNotice> told_;
};

TEST(PortMappingKeeper, RenewsAtHalfTheGrantedLeaseAndRemovesTheMappingAtStop) {
  testing::FakeRouter router;
  router.GrantedLease = 2;  // renewed after a second
  PortMappingKeeper keeper(8080);
  const MappingOutcome outcome = keeper.Settle(Clock::now() + kPortMappingWait);
  ASSERT_EQ(outcome.Result, Kind::kMapped);
  ASSERT_TRUE(router.AwaitAdded(2, 10));
  const auto renewal = router.Added()[1];
  EXPECT_EQ(renewal.ExternalPort, 8080);
  EXPECT_EQ(renewal.LeaseSeconds, kMappingLeaseSeconds);
  EXPECT_EQ(router.MappingCount(), 1u);
  keeper.Stop();
  EXPECT_EQ(router.MappingCount(), 0u);
}

TEST(PortMappingKeeper, ALateMappingIsRemovedAtOnceSinceNobodyWasToldOfIt) {
  testing::FakeRouter router;
  router.HoldDiscovery = true;
  PortMappingKeeper keeper(8080);
  EXPECT_EQ(keeper.Settle(Clock::now() + std::chrono::milliseconds(100)).Result, Kind::kNotInTime);
  router.Release();
  ASSERT_TRUE(router.AwaitAdded(1, 10));
  EXPECT_TRUE(Eventually([&] { return router.MappingCount() == 0; }));
  keeper.Stop();
}

TEST(PortMappingKeeper, StopBeforeTheRouterAnsweredLeavesNothing) {
  testing::FakeRouter router;
  router.HoldDiscovery = true;
  PortMappingKeeper keeper(8080);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    router.Release();
  });
  keeper.Stop();
  releaser.join();
  EXPECT_TRUE(Eventually([&] { return router.MappingCount() == 0; }));
}

TEST(PortMappingKeeper, AMappingTheRouterForgotIsMadeAgainAtTheNextCheckAndTold) {
  struct Case {
    platform::MappingProtocol protocol;
    // NAT-PMP cannot ask for a mapping: its check is a renewal, which makes
    // the mapping again without knowing that it was gone.
    bool told;
  };
  const Case cases[] = {{platform::MappingProtocol::kUPnP, true},
                        {platform::MappingProtocol::kNatPmp, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol == platform::MappingProtocol::kUPnP ? "UPnP" : "NAT-PMP");
    testing::FakeRouter router;
    router.Found->Protocol = c.protocol;
    PortMappingKeeper keeper(8080, kQuickChecks);
    Notices notices;
    notices.Follow(keeper);
    ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kMapped);
    // Restarted with the same control port; the lease is far from half time.
    router.Restart(false);
    EXPECT_TRUE(Eventually([&] { return router.At(8080).has_value(); }));
    EXPECT_EQ(router.At(8080)->InternalPort, 8080);
    EXPECT_EQ(router.Discoveries(), 1);
    if (c.told) {
      ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
      const MappingNotice notice = notices.Told()[0];
      EXPECT_EQ(notice.What, MappingNotice::Kind::kMappedAgain);
      EXPECT_EQ(notice.Made.ExternalPort, 8080);
      EXPECT_EQ(notice.Made.InternalAddress, "192.168.1.20");
    }
    keeper.Stop();
    EXPECT_EQ(router.MappingCount(), 0u);
  }
}

TEST(PortMappingKeeper, ARouterThatRestartsOnAnotherControlPortIsFoundAgain) {
  testing::FakeRouter router;
  PortMappingKeeper keeper(8080, kQuickChecks);
  Notices notices;
  notices.Follow(keeper);
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kMapped);
  router.Restart(true);
  ASSERT_TRUE(Eventually([&] { return router.At(8080).has_value(); }));
  EXPECT_EQ(router.Discoveries(), 2);
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  EXPECT_EQ(notices.Told()[0].What, MappingNotice::Kind::kFoundAgain);
  EXPECT_EQ(notices.Told()[0].Made.ExternalPort, 8080);
  // Renewed and removed where the router is now.
  keeper.Stop();
  EXPECT_EQ(router.MappingCount(), 0u);
  EXPECT_EQ(notices.Told().size(), 1u);
}

TEST(PortMappingKeeper, AMappingThatAnotherCopyHoldsNowIsNeitherTakenBackNorRemoved) {
  testing::FakeRouter router;
  router.GrantedLease = 2;  // renewals due every second, checks in between
  PortMappingKeeper keeper(8080, kQuickChecks);
  Notices notices;
  notices.Follow(keeper);
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kMapped);
  // Our mapping ran out (the machine slept) and another copy on this
  // machine, on port 8081, took the external port.
  router.Hold(8080, {"192.168.1.20", 8081, "Nubrik"});
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  EXPECT_EQ(notices.Told()[0].What, MappingNotice::Kind::kLost);
  EXPECT_EQ(notices.Told()[0].Cause, Kind::kPortsTaken);
  // Past a renewal's time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(router.At(8080)->InternalPort, 8081);
  keeper.Stop();
  ASSERT_TRUE(router.At(8080));
  EXPECT_EQ(router.At(8080)->InternalPort, 8081);
  // Told once, not at every check.
  EXPECT_EQ(notices.Told().size(), 1u);
}

TEST(PortMappingKeeper, TwoCopiesOnOneMachineKeepAndRemoveOnlyTheirOwn) {
  testing::FakeRouter router;
  router.GrantedLease = 2;
  router.Hold(8080, {"192.168.1.30", 8080, "x"});
  PortMappingKeeper first(8080, kQuickChecks);
  ASSERT_EQ(first.Settle(Clock::now() + kPortMappingWait).Made.ExternalPort, 8081);
  PortMappingKeeper second(8081, kQuickChecks);
  ASSERT_EQ(second.Settle(Clock::now() + kPortMappingWait).Made.ExternalPort, 8082);
  // Through a few checks and renewals.
  ASSERT_TRUE(router.AwaitAdded(6, 10));
  EXPECT_EQ(router.At(8081)->InternalPort, 8080);
  EXPECT_EQ(router.At(8082)->InternalPort, 8081);
  second.Stop();
  EXPECT_FALSE(router.At(8082));
  ASSERT_TRUE(router.At(8081));
  EXPECT_EQ(router.At(8081)->InternalPort, 8080);
  first.Stop();
  EXPECT_EQ(router.MappingCount(), 1u);
}

TEST(PortMappingKeeper, TellsTheRouterAddressAtEachVisitAtTheAddressRhythm) {
  testing::FakeRouter router;
  router.Found->ExternalAddress = "5.5.5.1";
  std::mutex lock;
  std::vector<std::string> seen;
  // The lease is an hour and the checks far apart: only the address rhythm
  // brings the renewals.
  PortMappingKeeper keeper(8080, kMappingCheckInterval,
                           {std::chrono::seconds(1), [&](const std::string& address) {
                              std::lock_guard<std::mutex> guard(lock);
                              seen.push_back(address);
                            }});
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kMapped);
  ASSERT_TRUE(router.AwaitAdded(2, 10));
  router.MoveExternalAddress("5.5.5.9");
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> guard(lock);
    return !seen.empty() && seen.back() == "5.5.5.9";
  }));
  keeper.Stop();
  // Renewed on the same port, the lease asked for as before.
  const auto renewal = router.Added().back();
  EXPECT_EQ(renewal.ExternalPort, 8080);
  EXPECT_EQ(renewal.LeaseSeconds, kMappingLeaseSeconds);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(seen.front(), "5.5.5.1");
}

TEST(PortMappingKeeper, TellsTheRouterAddressWhenACheckMakesTheMappingAgain) {
  testing::FakeRouter router;
  router.Found->ExternalAddress = "5.5.5.1";
  std::mutex lock;
  std::vector<std::string> seen;
  // No renewal comes within the test: only the mapping made again at a
  // check can tell the address.
  PortMappingKeeper keeper(8080, kQuickChecks,
                           {std::chrono::hours(1), [&](const std::string& address) {
                              std::lock_guard<std::mutex> guard(lock);
                              seen.push_back(address);
                            }});
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kMapped);
  // The router restarted after a reconnect: a new address, no mappings.
  router.MoveExternalAddress("5.5.5.9");
  router.Restart(false);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> guard(lock);
    return seen == std::vector<std::string>{"5.5.5.9"};
  }));
  keeper.Stop();
}

// The port that a router of a home with a port set chose is the mapping's
// from then on: renewed, checked and made again there, never chosen anew
// (the links carry it), and removed there at the end.
TEST(PortMappingKeeper, APortTheRouterChoseIsKeptLikeAnyOther) {
  testing::FakeRouter router;
  router.PortSet = {{8208, 8223}};
  router.OffersAnyPort = true;
  router.GrantedLease = 2;  // renewed after a second
  PortMappingKeeper keeper(8080, kQuickChecks);
  Notices notices;
  notices.Follow(keeper);
  const MappingOutcome outcome = keeper.Settle(Clock::now() + kPortMappingWait);
  ASSERT_EQ(outcome.Result, Kind::kMapped);
  ASSERT_EQ(outcome.Made.ExternalPort, 8208);
  // The refused 8080, then the renewal.
  ASSERT_TRUE(router.AwaitAdded(2, 10));
  EXPECT_EQ(router.Added()[1].ExternalPort, 8208);
  EXPECT_EQ(router.Added()[1].InternalPort, 8080);
  router.Restart(false);
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  EXPECT_EQ(notices.Told()[0].What, MappingNotice::Kind::kMappedAgain);
  EXPECT_EQ(notices.Told()[0].Made.ExternalPort, 8208);
  ASSERT_TRUE(router.At(8208));
  EXPECT_EQ(router.At(8208)->InternalPort, 8080);
  EXPECT_EQ(router.AddedAnyPort().size(), 1u);
  keeper.Stop();
  EXPECT_EQ(router.MappingCount(), 0u);
}

}  // namespace
}  // namespace nubrik
