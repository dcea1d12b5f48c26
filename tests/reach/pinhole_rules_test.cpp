// Opening the pinhole through a fake router, and the lines the user reads
// of it: every refusal says why, and a machine without a global IPv6
// address says nothing.
#include "reach/pinhole_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fake_router.h"

namespace nubrik {
namespace {

using Kind = PinholeOutcome::Kind;

// Runs OpenPinhole against one fake router per row and checks both sides: the outcome handed back
// and the pinholes the router ends up holding. Nothing passes the router to the opener, so the
// fake is built and filled in before MakePinholeOpener is called.
TEST(OpenPinhole, WhatTheRouterAnswersComesToThisOutcome) {
  struct Case {
    const char* note;
    std::string address;
    std::optional<platform::IPv6Firewall> firewall;
    std::string refusal;
    Kind expected;
    std::size_t pinholes;
  };
  // Keeps the defaults, under which a pinhole can be opened. The other two differ from it by one
  // flag, so a changed outcome comes from that flag.
  const platform::IPv6Firewall open;
  platform::IPv6Firewall off;
  off.Enabled = false;
  platform::IPv6Firewall closed;
  closed.InboundPinholeAllowed = false;
  const Case cases[] = {
      {"opened", "2001:db8:77::2", open, "", Kind::kOpened, 1},
      {"no global address: the router is not asked", "", open, "", Kind::kNoAddress, 0},
      {"no IPv6 firewall control", "2001:db8:77::2", std::nullopt, "", Kind::kNoRouter, 0},
      {"the firewall lets everything in", "2001:db8:77::2", off, "", Kind::kFirewallOff, 0},
      {"the firewall takes no pinholes", "2001:db8:77::2", closed, "", Kind::kNotAllowed, 0},
      {"refused (secure mode, another address)", "2001:db8:77::2", open,
       "606 Action not authorized", Kind::kRefused, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing::FakeRouter router;
    router.GlobalIPv6 = c.address;
    router.Firewall = c.firewall;
    router.PinholeRefusal = c.refusal;
    auto opener = platform::MakePinholeOpener();
    const PinholeOutcome outcome = OpenPinhole(*opener, 8080);
    EXPECT_EQ(outcome.Result, c.expected);
    // Also holds for the rows without a refusal: there Reason has to stay empty.
    EXPECT_EQ(outcome.Reason, c.refusal);
    const auto pinholes = router.Pinholes();
    // Stops at a wrong count, since the block below dereferences begin(), which an empty container
    // does not allow.
    ASSERT_EQ(pinholes.size(), c.pinholes);
    if (c.pinholes == 1) {
      // Refers into the local pinholes, so it is valid as long as that lives. The key is the
      // pinhole's id, the value the request behind it.
      const platform::PinholeRequest& made = pinholes.begin()->second;
      EXPECT_EQ(made.InternalAddress, c.address);
      EXPECT_EQ(made.InternalPort, 8080);
      EXPECT_EQ(made.LeaseSeconds, kPinholeLeaseSeconds);
      EXPECT_EQ(outcome.UniqueId, pinholes.begin()->first);
    }
  }
}

TEST(PinholeLine, OkWithTheAddressOrNgWithWhy) {
  struct Case {
    Kind result;
    const char* address;
    const char* reason;
    std::optional<std::string> expected;
  };
  // The address stands in brackets so that the port's colon can be told from the address's own.
  // Without an address kNoAddress gives no line at all, while kNotInTime still gives one, just
  // without the address part.
  const Case cases[] = {
      {Kind::kOpened, "2001:db8:77::2", "", "ポート開放 (IPv6): OK UPnP [2001:db8:77::2]:8080"},
      {Kind::kFirewallOff, "2001:db8:77::2", "",
       "ポート開放 (IPv6): OK ルーターのIPv6ファイアウォールは無効です [2001:db8:77::2]:8080"},
      {Kind::kNoAddress, "", "", std::nullopt},
      {Kind::kNoRouter, "2001:db8:77::2", "",
       "ポート開放 (IPv6): NG ルーターにIPv6ファイアウォールの制御 (UPnP IGDv2) が見つかりません "
       "([2001:db8:77::2]:8080)"},
      {Kind::kNotAllowed, "2001:db8:77::2", "",
       "ポート開放 (IPv6): NG ルーターのIPv6ファイアウォールは外からの接続の許可を受け付けない設定"
       "です ([2001:db8:77::2]:8080)"},
      {Kind::kRefused, "2001:db8:77::2", "606 Action not authorized",
       "ポート開放 (IPv6): NG ルーターが断りました: 606 Action not authorized "
       "([2001:db8:77::2]:8080)"},
      {Kind::kNoAnswer, "2001:db8:77::2", "",
       "ポート開放 (IPv6): NG ルーターがポート開放の要求に応答しません ([2001:db8:77::2]:8080)"},
      {Kind::kNotInTime, "", "", "ポート開放 (IPv6): NG ルーターの応答が 3 秒以内にありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.value_or("(no line)"));
    PinholeOutcome outcome;
    outcome.Result = c.result;
    outcome.Address = c.address;
    outcome.Port = 8080;
    outcome.Reason = c.reason;
    EXPECT_EQ(PinholeLine(outcome), c.expected);
    // A firewall that is off counts as working although no pinhole was made: it lets the
    // connection in anyway.
    EXPECT_EQ(PinholeWorks(outcome), c.result == Kind::kOpened || c.result == Kind::kFirewallOff);
  }
}

TEST(PinholeNoticeLine, SaysWhatBecameOfThePinholeWhileServing) {
  PinholeNotice again;
  again.What = PinholeNotice::Kind::kOpenedAgain;
  again.Address = "2001:db8:77::2";
  again.Port = 8080;
  EXPECT_EQ(PinholeNoticeLine(again),
            "ポート開放 (IPv6): ルーターから開放が消えたため、もう一度開きました UPnP "
            "[2001:db8:77::2]:8080");
  // Takes over the address and port of the notice above. Cause picks the same wording that
  // PinholeLine has for a refusal, with Reason after it.
  PinholeNotice lost = again;
  lost.What = PinholeNotice::Kind::kLost;
  lost.Cause = Kind::kRefused;
  lost.Reason = "703 PinholeSpaceExhausted";
  EXPECT_EQ(PinholeNoticeLine(lost),
            "ポート開放 (IPv6): NG 開放が失われました [2001:db8:77::2]:8080 (ルーターが断りました: "
            "703 PinholeSpaceExhausted)。60 秒ごとに開き直します");
}

}  // namespace
}  // namespace nubrik
