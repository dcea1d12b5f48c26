// The pinhole kept while serving, through a fake router: renewed at each
// check, opened again when the router forgot it, looked for again when the
// router stops answering, moved to the machine's new address, closed at
// Stop, and closed at once when it came after the start-up's deadline.
#include "reach/pinhole_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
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

// Collects what the keeper announces. The keeper works while the test's own thread waits, so both
// sides take the lock. The callback holds a pointer to this object, which must therefore be alive
// whenever a notice comes.
class Notices {
 public:
  void Follow(PinholeKeeper& keeper) {
    keeper.Announce([this](const PinholeNotice& notice) {
      std::lock_guard<std::mutex> lock(lock_);
      told_.push_back(notice);
    });
  }
  // Returns a copy, so the caller can look at it after the lock is released while more notices
  // arrive.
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
  // Renewal must name the pinhole that was opened. Together with the count of one below, this
  // rules out a keeper that opens a new pinhole at each check.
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
  // The loss is noticed at a later check and not at the restart itself, so the test polls for the
  // notice.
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
  // Unlike Restart(false) above, this also changes the control port. Asking at the old place no
  // longer helps, and the keeper has to look for the router again before it can open anything.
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
  // The refusal is set before the restart. The other way round, a check could fall between the two
  // and open the pinhole again, giving a different notice.
  router.Restart(false);
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  // Two more tries, which say nothing.
  ASSERT_TRUE(router.AwaitPinholeUpdates(router.PinholeUpdates().size() + 2, 10));
  // Taken after two further tries, so a keeper that announced each failed try would have more than
  // one notice here.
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
  // With the next check ten minutes away, the closing seen below must come from the late opening
  // itself.
  PinholeKeeper keeper(8080, kNoChecks);
  const PinholeOutcome late = keeper.Settle(Clock::now() + std::chrono::milliseconds(100));
  EXPECT_EQ(late.Result, Kind::kNotInTime);
  // The address was known by then: the line can name it.
  EXPECT_EQ(late.Address, "2001:db8:77::2");
  router.Release();
  // Wait for the opening first: the list is empty before it too, so the check for an empty list
  // would otherwise pass without anything having been closed.
  ASSERT_TRUE(router.AwaitPinholesAdded(1, 10));
  EXPECT_TRUE(Eventually([&] { return router.Pinholes().empty(); }));
  keeper.Stop();
}

TEST(PinholeKeeper, WithoutAGlobalAddressNothingIsAskedNorSaid) {
  testing::FakeRouter router;
  PinholeKeeper keeper(8080, kQuickChecks);
  EXPECT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kNoAddress);
  keeper.Stop();
  // A wait of 0 just looks at what has happened so far, which is enough once the keeper is
  // stopped.
  EXPECT_FALSE(router.AwaitPinholesAdded(1, 0));
}

// The address the pinhole leads to now, with the router's name for it.
std::vector<std::string> PinholeAddresses(testing::FakeRouter& router) {
  // Comparing the whole list with a single address checks two things at once: where the pinhole
  // leads, and that no second one was left behind.
  std::vector<std::string> addresses;
  for (const auto& [id, request] : router.Pinholes()) addresses.push_back(request.InternalAddress);
  return addresses;
}

TEST(PinholeKeeper, MovesThePinholeToTheNewAddressAskingFromThere) {
  testing::FakeRouter router;
  // Opened only to the address that asks, closed only by it.
  router.SecureMode = true;
  router.GlobalIPv6 = "2001:db8:77::2";
  PinholeKeeper keeper(8080, kQuickChecks);
  const PinholeOutcome opened = keeper.Settle(Clock::now() + kPortMappingWait);
  ASSERT_EQ(opened.Result, Kind::kOpened);
  Notices notices;
  notices.Follow(keeper);
  router.GlobalIPv6 = "2001:db8:77::3";
  // The result is empty when there is no pinhole to move, so it is asserted before it is read.
  const std::optional<PinholeOutcome> moved =
      keeper.MoveTo("2001:db8:77::3", Clock::now() + kPortMappingWait);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->Result, Kind::kOpened);
  EXPECT_EQ(moved->Address, "2001:db8:77::3");
  EXPECT_EQ(moved->Port, 8080);
  EXPECT_EQ(router.FirewallSoughtFrom().back(), "2001:db8:77::3");
  // The old one is gone, the new one kept: renewed at the checks from now on.
  EXPECT_EQ(PinholeAddresses(router), std::vector<std::string>{"2001:db8:77::3"});
  // Counted after the move, so the two updates awaited next are new ones. The last must carry the
  // id of the moved pinhole and not that of the first.
  const std::size_t updates = router.PinholeUpdates().size();
  ASSERT_TRUE(router.AwaitPinholeUpdates(updates + 2, 10));
  EXPECT_EQ(router.PinholeUpdates().back(), moved->UniqueId);
  // A move the caller tells of itself is no notice.
  EXPECT_TRUE(notices.Told().empty());
  keeper.Stop();
  EXPECT_TRUE(router.Pinholes().empty());
}

TEST(PinholeKeeper, AMoveTheRouterRefusesIsTriedAgainAndToldOnceItWorks) {
  testing::FakeRouter router;
  router.GlobalIPv6 = "2001:db8:77::2";
  PinholeKeeper keeper(8080, kQuickChecks);
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kOpened);
  Notices notices;
  notices.Follow(keeper);
  router.RefusePinholes("606 Action not authorized");
  // The fake router's GlobalIPv6 still names the old address here, so the new one in the later
  // notice comes from this argument.
  const std::optional<PinholeOutcome> moved =
      keeper.MoveTo("2001:db8:77::3", Clock::now() + kPortMappingWait);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->Result, Kind::kRefused);
  EXPECT_EQ(moved->Reason, "606 Action not authorized");
  // Nothing leads to the old address any more, and the retries say nothing
  // while they fail.
  EXPECT_TRUE(router.Pinholes().empty());
  // Tries are counted by searches for the firewall, since no pinhole is left whose updates could
  // be counted. Two more searches without a notice show that failing retries stay silent.
  const std::size_t asked = router.FirewallSoughtFrom().size();
  ASSERT_TRUE(Eventually([&] { return router.FirewallSoughtFrom().size() >= asked + 2; }));
  EXPECT_TRUE(notices.Told().empty());
  router.RefusePinholes("");
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  const PinholeNotice notice = notices.Told()[0];
  EXPECT_EQ(notice.What, PinholeNotice::Kind::kOpenedAgain);
  EXPECT_EQ(notice.Address, "2001:db8:77::3");
  EXPECT_EQ(PinholeAddresses(router), std::vector<std::string>{"2001:db8:77::3"});
  keeper.Stop();
  EXPECT_TRUE(router.Pinholes().empty());
}

TEST(PinholeKeeper, AMoveThatComesLateIsToldOnceItIsOpen) {
  testing::FakeRouter router;
  router.GlobalIPv6 = "2001:db8:77::2";
  // No check comes during this test, so the opening after the release is the delayed move being
  // finished and not a retry.
  PinholeKeeper keeper(8080, kNoChecks);
  ASSERT_EQ(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kOpened);
  Notices notices;
  notices.Follow(keeper);
  // Set only after Settle, or the first opening would be held up as well.
  router.HoldFirewallDiscovery = true;
  const std::optional<PinholeOutcome> moved =
      keeper.MoveTo("2001:db8:77::3", Clock::now() + std::chrono::milliseconds(100));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->Result, Kind::kNotInTime);
  EXPECT_EQ(moved->Address, "2001:db8:77::3");
  router.Release();
  // A late pinhole at start-up is closed, but a late move is kept and announced: the caller was
  // told kNotInTime and learns only from this notice that the new address works.
  ASSERT_TRUE(Eventually([&] { return !notices.Told().empty(); }));
  EXPECT_EQ(notices.Told()[0].What, PinholeNotice::Kind::kOpenedAgain);
  EXPECT_EQ(notices.Told()[0].Address, "2001:db8:77::3");
  EXPECT_EQ(PinholeAddresses(router), std::vector<std::string>{"2001:db8:77::3"});
  keeper.Stop();
  EXPECT_TRUE(router.Pinholes().empty());
}

TEST(PinholeKeeper, NothingIsMovedWhereNoPinholeIsKept) {
  struct Case {
    const char* name;
    std::string address;                             // at start-up
    std::optional<platform::IPv6Firewall> firewall;  // nothing: no router
  } cases[] = {
      {"no global address", "", platform::IPv6Firewall{}},
      {"no router", "2001:db8:77::2", std::nullopt},
      {"a firewall that is off", "2001:db8:77::2", platform::IPv6Firewall{false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRouter router;
    router.GlobalIPv6 = c.address;
    router.Firewall = c.firewall;
    PinholeKeeper keeper(8080, kQuickChecks);
    // The three rows fail for different reasons, so the test asks only that nothing was opened.
    // MoveTo must then return nothing, even though it is given a usable address.
    EXPECT_NE(keeper.Settle(Clock::now() + kPortMappingWait).Result, Kind::kOpened);
    EXPECT_FALSE(keeper.MoveTo("2001:db8:77::3", Clock::now() + kPortMappingWait));
    keeper.Stop();
    EXPECT_TRUE(router.Pinholes().empty());
  }
}

}  // namespace
}  // namespace nubrik
