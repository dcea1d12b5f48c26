// The mapping kept while serving, through a fake router: renewed at half
// its lease, removed at the end, given up at the start-up's deadline.
#include "reach/port_mapping_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_router.h"

namespace nubrik {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = MappingOutcome::Kind;

// Waits up to ten seconds for `condition`.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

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

}  // namespace
}  // namespace nubrik
