// Looking at the external address again while serving: the decision as a
// plain function, and the watch fed by a router's reports and a scripted
// echo service.
#include "reach/address_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "settings/server_settings.h"
#include "support/eventually.h"
#include "support/scoped_environment.h"
#include "support/scripted_echo.h"

namespace nubrik {
namespace {

using testing::Eventually;

using Clock = std::chrono::steady_clock;

TEST(AddressChangeOf, TellsANewAddressThatLinksCanCarry) {
  using Source = AddressSource;
  struct Case {
    const char* linked;
    const char* seen;
    Source source;
    const char* line;  // nullptr: no change
  } cases[] = {
      {"5.5.5.1", "5.5.5.9", Source::kRouter, "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9"},
      {"5.5.5.1", "5.5.5.9", Source::kEchoService,
       "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9"},
      {"5.5.5.1", "5.5.5.1", Source::kRouter, nullptr},
      {"5.5.5.1", "5.5.5.1", Source::kEchoService, nullptr},
      // A failed look-up, a router that did not say.
      {"5.5.5.1", "", Source::kEchoService, nullptr},
      {"5.5.5.1", "", Source::kRouter, nullptr},
      // An error page or an IPv6 address from the echo.
      {"5.5.5.1", "<html>busy</html>", Source::kEchoService, nullptr},
      {"5.5.5.1", "2001:db8::1", Source::kEchoService, nullptr},
      // A router that now sits behind a second NAT.
      {"5.5.5.1", "100.64.0.7", Source::kRouter, nullptr},
      {"5.5.5.1", "192.168.0.2", Source::kRouter, nullptr},
      // The echo's word stands as at start-up, where a private answer is
      // taken too (an echo on the LAN).
      {"10.0.0.1", "10.0.0.2", Source::kEchoService,
       "外部アドレスが変わりました: 10.0.0.1 -> 10.0.0.2"},
      // This machine's own IPv6 address, which links carry in brackets.
      {"[2001:db8:77::2]", "2001:db8:77::3", Source::kOwnIPv6,
       "外部アドレスが変わりました: [2001:db8:77::2] -> [2001:db8:77::3]"},
      {"[2001:db8:77::2]", "2001:db8:77::2", Source::kOwnIPv6, nullptr},
      // No global address for a moment (the router restarting): the links stay.
      {"[2001:db8:77::2]", "", Source::kOwnIPv6, nullptr},
      // None that the internet reaches: link-local, unique-local, loopback,
      // IPv4-mapped, multicast.
      {"[2001:db8:77::2]", "fe80::1", Source::kOwnIPv6, nullptr},
      {"[2001:db8:77::2]", "fd00:77::2", Source::kOwnIPv6, nullptr},
      {"[2001:db8:77::2]", "::1", Source::kOwnIPv6, nullptr},
      {"[2001:db8:77::2]", "::ffff:5.5.5.9", Source::kOwnIPv6, nullptr},
      {"[2001:db8:77::2]", "ff02::1", Source::kOwnIPv6, nullptr},
      // The top of the global range still is one; the range's neighbours are not.
      {"[2001:db8:77::2]", "3fff:1::2", Source::kOwnIPv6,
       "外部アドレスが変わりました: [2001:db8:77::2] -> [3fff:1::2]"},
      {"[2001:db8:77::2]", "4000::2", Source::kOwnIPv6, nullptr},
      {"[2001:db8:77::2]", "1fff::2", Source::kOwnIPv6, nullptr},
      // No IPv6 address at all, or one with a zone.
      {"[2001:db8:77::2]", "5.5.5.9", Source::kOwnIPv6, nullptr},
      {"[2001:db8:77::2]", "2001:db8:77::3%eth0", Source::kOwnIPv6, nullptr},
      {"[2001:db8:77::2]", "[2001:db8:77::3]", Source::kOwnIPv6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.linked) + " / " + c.seen);
    const auto change = AddressChangeOf(c.linked, c.seen, c.source);
    if (c.line == nullptr) {
      EXPECT_FALSE(change) << change->Line;
    } else {
      ASSERT_TRUE(change);
      EXPECT_EQ(change->Line, c.line);
      // The host is the line's new address, as links carry it.
      EXPECT_EQ(change->Host, change->Line.substr(change->Line.rfind(' ') + 1));
    }
  }
}

TEST(AddressCheckInterval, TestsSetItThroughTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    std::chrono::seconds expected;
  } cases[] = {
      {nullptr, kAddressCheckInterval}, {"2", std::chrono::seconds(2)},
      {"0", kAddressCheckInterval},     {"-5", kAddressCheckInterval},
      {"soon", kAddressCheckInterval},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    testing::ScopedEnvironment variable(kAddressCheckVariable, c.value);
    EXPECT_EQ(AddressCheckInterval(), c.expected);
  }
}

class Changes {
 public:
  AddressWatch::OnChange Recorder() {
    return [this](const LinkAddress& link, const std::string& line) {
      std::lock_guard<std::mutex> lock(lock_);
      links_.push_back(link);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
  }
  std::vector<LinkAddress> Links() {
    std::lock_guard<std::mutex> lock(lock_);
    return links_;
  }

 private:
  std::mutex lock_;
  std::vector<LinkAddress> links_;
  std::vector<std::string> lines_;
};

class AddressWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettings = ServerSettingsRecord{};
    ServerSettings.GetIPURL = echo_.Url();
  }
  void TearDown() override { ServerSettings = ServerSettingsRecord{}; }

  std::size_t EchoAsked() {
    std::size_t asked = 0;
    for (const auto& target : echo_.Targets()) asked += target == "/ip.php";
    return asked;
  }

  testing::ScriptedEcho echo_{"5.5.5.1"};
  const LinkAddress link_{"5.5.5.1", 8081, "TOKEN"};
};

TEST_F(AddressWatchTest, ARouterReportChangesTheHostAndKeepsPortAndSecret) {
  Changes changes;
  AddressWatch watch;
  AddressWatch::Options options;
  options.routerReports = true;
  options.interval = std::chrono::seconds(3600);
  watch.Start(link_, options, changes.Recorder());
  watch.RouterSaw("5.5.5.1");
  watch.RouterSaw("5.5.5.9");
  ASSERT_TRUE(Eventually([&] { return !changes.Lines().empty(); }));
  watch.RouterSaw("5.5.5.9");
  watch.Stop();
  EXPECT_EQ(changes.Lines(),
            std::vector<std::string>{"外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9"});
  const LinkAddress changed = changes.Links().at(0);
  EXPECT_EQ(changed.Host, "5.5.5.9");
  EXPECT_EQ(changed.Port, 8081);
  EXPECT_EQ(changed.Secret, "TOKEN");
  EXPECT_EQ(watch.Current().Host, "5.5.5.9");
  EXPECT_EQ(EchoAsked(), 0u);
}

TEST_F(AddressWatchTest, ARouterWhoseMappingDoesNotWorkIsNotListenedTo) {
  Changes changes;
  AddressWatch watch;
  AddressWatch::Options options;
  options.routerReports = false;
  options.interval = std::chrono::seconds(3600);
  watch.Start(link_, options, changes.Recorder());
  watch.RouterSaw("5.5.5.9");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  watch.Stop();
  EXPECT_TRUE(changes.Lines().empty());
  EXPECT_EQ(watch.Current().Host, "5.5.5.1");
}

TEST_F(AddressWatchTest, TheEchoIsAskedAtTheRhythmAndAFailedLookUpChangesNothing) {
  Changes changes;
  AddressWatch watch;
  AddressWatch::Options options;
  options.interval = std::chrono::seconds(1);
  watch.Start(link_, options, changes.Recorder());
  // An answer that is no address: the links stay.
  echo_.Answer("<html>busy</html>");
  ASSERT_TRUE(Eventually([&] { return EchoAsked() >= 1; }));
  echo_.Answer("5.5.5.9");
  ASSERT_TRUE(Eventually([&] { return !changes.Lines().empty(); }));
  watch.Stop();
  EXPECT_EQ(changes.Lines(),
            std::vector<std::string>{"外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9"});
}

// This machine's IPv6 addresses, one after another at each look, as the
// system gives them; the last one stays.
class OwnAddresses {
 public:
  explicit OwnAddresses(std::vector<std::string> script) : script_(std::move(script)) {}
  std::function<std::string()> Reader() {
    return [this] {
      std::lock_guard<std::mutex> lock(lock_);
      const std::string address = script_.at(std::min(looks_, script_.size() - 1));
      ++looks_;
      return address;
    };
  }
  std::size_t Looks() {
    std::lock_guard<std::mutex> lock(lock_);
    return looks_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> script_;
  std::size_t looks_ = 0;
};

TEST_F(AddressWatchTest, LinksToTheOwnIPv6AddressFollowItAtTheRhythm) {
  const LinkAddress ipv6Link{"[2001:db8:77::2]", 18080, "TOKEN"};
  struct Case {
    const char* name;
    std::vector<std::string> seen;  // at each look
    std::vector<std::string> lines;
  } cases[] = {
      {"the same address", {"2001:db8:77::2"}, {}},
      {"a new address",
       {"2001:db8:77::3"},
       {"外部アドレスが変わりました: [2001:db8:77::2] -> [2001:db8:77::3]"}},
      {"gone, with none in its place", {""}, {}},
      {"gone, then back", {"", "", "2001:db8:77::2"}, {}},
      {"gone, then a new one",
       {"", "2001:db8:77::3"},
       {"外部アドレスが変わりました: [2001:db8:77::2] -> [2001:db8:77::3]"}},
      {"a link-local one meanwhile", {"fe80::2", "2001:db8:77::2"}, {}},
      {"new, then back again",
       {"2001:db8:77::3", "2001:db8:77::2"},
       {"外部アドレスが変わりました: [2001:db8:77::2] -> [2001:db8:77::3]",
        "外部アドレスが変わりました: [2001:db8:77::3] -> [2001:db8:77::2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnAddresses own(c.seen);
    Changes changes;
    AddressWatch watch;
    AddressWatch::Options options;
    options.interval = std::chrono::milliseconds(20);
    options.ownIPv6 = own.Reader();
    // The router's reports tell its IPv4 address, which these links do not carry.
    options.routerReports = true;
    watch.Start(ipv6Link, options, changes.Recorder());
    watch.RouterSaw("5.5.5.9");
    // Each scripted address looked at, and the last one twice more.
    ASSERT_TRUE(Eventually([&] { return own.Looks() >= c.seen.size() + 2; }));
    watch.Stop();
    EXPECT_EQ(changes.Lines(), c.lines);
    const std::string last =
        c.lines.empty() ? ipv6Link.Host : c.lines.back().substr(c.lines.back().rfind(' ') + 1);
    EXPECT_EQ(watch.Current().Host, last);
    EXPECT_EQ(watch.Current().Port, 18080);
    EXPECT_EQ(watch.Current().Secret, "TOKEN");
    for (const LinkAddress& link : changes.Links()) EXPECT_EQ(link.Port, 18080);
    EXPECT_EQ(EchoAsked(), 0u);
  }
}

}  // namespace
}  // namespace nubrik
