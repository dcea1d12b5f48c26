// The decisions around port mapping, without a router: which ports are
// tried, what counts as ours, when to renew, what counts as a second NAT,
// and what goes into the links and the verdict line.
#include "reach/port_mapping_rules.h"

#include <gtest/gtest.h>

#include "support/fake_router.h"

namespace nubrik {
namespace {

using Kind = MappingOutcome::Kind;
using platform::MappingProtocol;

// Three conditions have to hold together: the setting is on, the user chose no readable address,
// and the links carry the echo service's address. Each refused row breaks one of them, so it shows
// that this one alone is enough to refuse.
TEST(PortMappingRules, MappingIsAskedForOnlyWhereLinksCarryTheEchoServicesAddress) {
  struct Case {
    bool setting;
    const char* chosen;
    LinkHostSource source;
    bool wanted;
  };
  const Case cases[] = {
      {true, "", LinkHostSource::kEchoService, true},
      {false, "", LinkHostSource::kEchoService, false},
      // The user forwards a port of their own choosing.
      {true, "files.example.org:8123", LinkHostSource::kEchoService, false},
      {true, "203.0.113.9", LinkHostSource::kEchoService, false},
      // An Address that does not read counts as none.
      {true, "files.example.org:0", LinkHostSource::kEchoService, true},
      {true, "", LinkHostSource::kLan, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + (c.setting ? " on" : " off"));
    EXPECT_EQ(WantsPortMapping(c.setting, c.chosen, c.source), c.wanted);
  }
}

// Five ports in a row. After 65535 the list goes on at 1024, so 65534 gives 65534, 65535, 1024,
// 1025, 1026 and neither port 0 nor a system port comes in by wrapping. A listening port that is
// itself below 1024 is not lifted: 80 gives 80 to 84.
TEST(PortMappingRules, CandidatePortsStartAtTheListeningPortAndWrapAboveTheSystemPorts) {
  EXPECT_EQ(CandidateExternalPorts(8080),
            (std::vector<std::uint16_t>{8080, 8081, 8082, 8083, 8084}));
  EXPECT_EQ(CandidateExternalPorts(65534),
            (std::vector<std::uint16_t>{65534, 65535, 1024, 1025, 1026}));
  EXPECT_EQ(CandidateExternalPorts(80), (std::vector<std::uint16_t>{80, 81, 82, 83, 84}));
}

TEST(PortMappingRules, RenewalAtHalfTheLeaseAndNeverForAPermanentOne) {
  EXPECT_EQ(RenewalDelay(3600), std::chrono::seconds(1800));
  // Whole seconds, rounded down: 7 / 2 is 3, which still lies before the lease's end.
  EXPECT_EQ(RenewalDelay(7), std::chrono::seconds(3));
  // Half of 1 would round down to 0 and make the renewals follow each other without a pause, so
  // the delay is at least a second.
  EXPECT_EQ(RenewalDelay(1), std::chrono::seconds(1));
  // Lease 0 stands for a permanent mapping. It gives no delay at all rather than a delay of zero,
  // which would read as due now.
  EXPECT_EQ(RenewalDelay(0), std::nullopt);
}

TEST(PortMappingRules, PrivateAndSharedRanges) {
  struct Case {
    const char* address;
    bool privateOrShared;
  };
  const Case cases[] = {
      {"10.0.0.1", true},        {"10.255.255.255", true},
      {"172.16.0.1", true},      {"172.31.255.254", true},
      {"192.168.1.1", true},     {"100.64.0.1", true},
      {"100.127.255.255", true}, {"9.255.255.255", false},
      {"11.0.0.1", false},       {"172.15.255.255", false},
      {"172.32.0.0", false},     {"192.169.0.1", false},
      {"100.63.255.255", false}, {"100.128.0.0", false},
      {"198.51.100.4", false},   {"", false},
      {"10.0.0", false},         {"10.0.0.256", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsPrivateOrSharedIPv4(c.address), c.privateOrShared);
  }
}

TEST(PortMappingRules, OnlyAMappingToThisMachinesPortWithOurDescriptionIsOurs) {
  // External port 8081, internal port 8080. They differ on purpose of the check: the second row's
  // mapping leads to internal port 8081, and comparing it with the external port by mistake would
  // make it ours.
  platform::MappingRequest wanted{8081, 8080, "192.168.1.20", 3600, kMappingDescription};
  struct Case {
    platform::ExistingMapping existing;
    bool ours;
  };
  const Case cases[] = {
      {{"192.168.1.20", 8080, "Nubrik"}, true},
      // Another copy on this machine (another user's) listens on 8081 and
      // maps it: its mapping is live, not ours to take.
      {{"192.168.1.20", 8081, "Nubrik"}, false},
      {{"192.168.1.21", 8080, "Nubrik"}, false},
      {{"192.168.1.20", 8080, "Some game"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing.InternalAddress + ":" + std::to_string(c.existing.InternalPort) + " " +
                 c.existing.Description);
    EXPECT_EQ(IsOurMapping(c.existing, wanted), c.ours);
  }
}

// An outcome as after a successful mapping of listening port 8080. routerExternal is what the
// router says of itself, and it may be empty or differ from the address seen from outside.
MappingOutcome Mapped(MappingProtocol protocol, const char* routerExternal,
                      std::uint16_t externalPort) {
  MappingOutcome outcome;
  outcome.Result = Kind::kMapped;
  outcome.Router = {protocol, routerExternal, false, "192.168.1.20"};
  outcome.Made = {externalPort, 8080, "192.168.1.20", 3600, kMappingDescription};
  return outcome;
}

// Reason and TriedPorts are filled in for every kind, also where they do not belong. So the
// expected lines show as well that the reason is printed for a refusal and the ports for taken
// ports, and not elsewhere.
MappingOutcome Failed(Kind kind, const char* routerExternal = "", bool disconnected = false) {
  MappingOutcome outcome;
  outcome.Result = kind;
  outcome.Router = {MappingProtocol::kUPnP, routerExternal, disconnected, "192.168.1.20"};
  outcome.Reason = "606 Action not authorized";
  outcome.TriedPorts = {8080, 8081};
  return outcome;
}

TEST(PortMappingRules, TheLinesWhileServing) {
  // The external and internal ports differ, so a line that swapped them would not match.
  const platform::MappingRequest made{8081, 8080, "192.168.1.20", 3600, kMappingDescription};
  struct Case {
    MappingNotice::Kind what;
    MappingProtocol protocol;
    Kind cause;
    const char* line;
  };
  // The first two rows carry a Cause that must not show, since the mapping stands again. The lost
  // ones put the cause in parentheses, and name the external port 8081, the one the links carry,
  // not the listening port.
  const Case cases[] = {
      {MappingNotice::Kind::kMappedAgain, MappingProtocol::kUPnP, Kind::kNoAnswer,
       "ポート転送: ルーターから転送が消えたため、もう一度設定しました UPnP "
       "198.51.100.4:8081 -> 192.168.1.20:8080"},
      {MappingNotice::Kind::kFoundAgain, MappingProtocol::kNatPmp, Kind::kNoAnswer,
       "ポート転送: ルーターが応答しなくなったため、探し直して設定しました NAT-PMP "
       "198.51.100.4:8081 -> 192.168.1.20:8080"},
      {MappingNotice::Kind::kLost, MappingProtocol::kUPnP, Kind::kNoRouter,
       "ポート転送: NG 転送が失われました 198.51.100.4:8081 (ルーターが見つかりません)。"
       "60 秒ごとに設定し直します"},
      {MappingNotice::Kind::kLost, MappingProtocol::kUPnP, Kind::kPortsTaken,
       "ポート転送: NG 転送が失われました 198.51.100.4:8081 "
       "(ポート 8081 はルーターで他の転送に使われています)。60 秒ごとに設定し直します"},
      {MappingNotice::Kind::kLost, MappingProtocol::kUPnP, Kind::kRefused,
       "ポート転送: NG 転送が失われました 198.51.100.4:8081 "
       "(ルーターが断りました: 606 Action not authorized)。60 秒ごとに設定し直します"},
      {MappingNotice::Kind::kLost, MappingProtocol::kUPnP, Kind::kNoAnswer,
       "ポート転送: NG 転送が失われました 198.51.100.4:8081 "
       "(ルーターがポート転送の要求に応答しません)。60 秒ごとに設定し直します"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MappingNotice notice;
    notice.What = c.what;
    notice.Protocol = c.protocol;
    notice.Made = made;
    notice.Cause = c.cause;
    notice.Reason = "606 Action not authorized";
    // The address before the external port comes from this argument; the notice holds just the
    // machine's own address, 192.168.1.20.
    EXPECT_EQ(MappingNoticeLine(notice, "198.51.100.4"), c.line);
  }
}

// The port in links follows the verdict: the external port when the mapping works, the listening
// port 8080 otherwise. Both come from the same report, so that the links and the line agree.
TEST(PortMappingRules, TheVerdictLineAndThePortInLinks) {
  struct Case {
    const char* note;
    MappingOutcome outcome;
    const char* line;
    std::uint16_t linkPort;
  };
  const Case cases[] = {
      {"mapped", Mapped(MappingProtocol::kUPnP, "198.51.100.4", 8080),
       "ポート転送: OK UPnP 198.51.100.4:8080 -> 192.168.1.20:8080", 8080},
      {"mapped on another port", Mapped(MappingProtocol::kNatPmp, "198.51.100.4", 8082),
       "ポート転送: OK NAT-PMP 198.51.100.4:8082 -> 192.168.1.20:8080", 8082},
      // The Windows object does not tell the router's address: the echo's stands.
      {"router's address unknown", Mapped(MappingProtocol::kUPnP, "", 8081),
       "ポート転送: OK UPnP 198.51.100.4:8081 -> 192.168.1.20:8080", 8081},
      {"another NAT beyond the router", Mapped(MappingProtocol::kUPnP, "203.0.113.7", 8081),
       "ポート転送: NG 二重NAT: ルーターの外側のアドレス 203.0.113.7 と外から見たアドレス "
       "198.51.100.4 が違います",
       8080},
      {"mapped, but the router's address is shared",
       Mapped(MappingProtocol::kUPnP, "100.64.3.2", 8080),
       "ポート転送: NG 二重NAT: ルーターの外側のアドレス 100.64.3.2 "
       "はプライベートか共有のアドレスです "
       "(外から見たアドレス 198.51.100.4)",
       8080},
      {"router with a private address", Failed(Kind::kRouterNotOnline, "10.0.0.2"),
       "ポート転送: NG 二重NAT: ルーターの外側のアドレス 10.0.0.2 "
       "はプライベートか共有のアドレスです "
       "(外から見たアドレス 198.51.100.4)",
       8080},
      {"router not connected", Failed(Kind::kRouterNotOnline, "", true),
       "ポート転送: NG 二重NAT: "
       "ルーターはインターネット側に未接続と答え、外側のアドレスを持っていません "
       "(外から見たアドレス 198.51.100.4)",
       8080},
      {"no router", Failed(Kind::kNoRouter),
       "ポート転送: NG ルーターが見つかりません (ポート転送の問い合わせに応答なし)", 8080},
      {"refused", Failed(Kind::kRefused),
       "ポート転送: NG ルーターが断りました: 606 Action not authorized", 8080},
      {"taken", Failed(Kind::kPortsTaken),
       "ポート転送: NG ポート 8080, 8081 はルーターで他の転送に使われています", 8080},
      {"no answer", Failed(Kind::kNoAnswer),
       "ポート転送: NG ルーターがポート転送の要求に応答しません", 8080},
      {"not in time", Failed(Kind::kNotInTime),
       "ポート転送: NG ルーターの応答が 3 秒以内にありません", 8080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const PortMappingReport report = ReportPortMapping(c.outcome, "198.51.100.4", 8080);
    EXPECT_EQ(report.Line, c.line);
    EXPECT_EQ(report.LinkPort, c.linkPort);
    // Ties the flag to the text: Works is true exactly where the expected line says OK.
    EXPECT_EQ(report.Works, std::string(c.line).find(": OK ") != std::string::npos);
  }
}

// --- the sequence through a fake router

TEST(MapListeningPort, MapsTheListeningPortWithTheLeaseToThisMachine) {
  testing::FakeRouter router;
  auto mapper = platform::MakePortMapper();
  const MappingOutcome outcome = MapListeningPort(*mapper, 8080);
  ASSERT_EQ(outcome.Result, Kind::kMapped);
  EXPECT_EQ(outcome.Made.ExternalPort, 8080);
  EXPECT_EQ(outcome.Made.LeaseSeconds, kMappingLeaseSeconds);
  // Looks at what the router holds, not just at what the outcome claims.
  const auto made = router.At(8080);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->InternalAddress, "192.168.1.20");
  EXPECT_EQ(made->InternalPort, 8080);
  EXPECT_EQ(made->Description, "Nubrik");
}

TEST(MapListeningPort, PortsHeldByOthersAreSkippedAndAStaleOneOfOursIsReplaced) {
  testing::FakeRouter router;
  // Another machine, and another program of this machine, hold the first two.
  router.Hold(8080, {"192.168.1.30", 8080, "Nubrik"});
  router.Hold(8081, {"192.168.1.20", 8081, "Some game"});
  // Another copy that runs on this machine (another user's, on port 8082)
  // holds the third.
  router.Hold(8082, {"192.168.1.20", 8082, "Nubrik"});
  // A copy on our port that was killed left the fourth.
  router.Hold(8083, {"192.168.1.20", 8080, "Nubrik"});
  auto mapper = platform::MakePortMapper();
  // The walk goes 8080, 8081, 8082, 8083. The first is held for another address, the second under
  // another description, the third for internal port 8082 instead of 8080. The fourth matches in
  // all three, so it counts as ours and is mapped over.
  const MappingOutcome outcome = MapListeningPort(*mapper, 8080);
  ASSERT_EQ(outcome.Result, Kind::kMapped);
  EXPECT_EQ(outcome.Made.ExternalPort, 8083);
  EXPECT_EQ(router.At(8083)->InternalPort, 8080);
  // The skipped mappings have to be left as they were; taking one over would cut off its holder.
  EXPECT_EQ(router.At(8080)->InternalAddress, "192.168.1.30");
  EXPECT_EQ(router.At(8081)->Description, "Some game");
  EXPECT_EQ(router.At(8082)->InternalPort, 8082);
  EXPECT_EQ(ReportPortMapping(outcome, "198.51.100.4", 8080).LinkPort, 8083);
}

TEST(MapListeningPort, TwoCopiesOnOneMachineEachMapAPortOfTheirOwn) {
  testing::FakeRouter router;
  // Another machine holds 8080: the first copy, on 8080, gets 8081.
  router.Hold(8080, {"192.168.1.30", 8080, "x"});
  auto first = platform::MakePortMapper();
  ASSERT_EQ(MapListeningPort(*first, 8080).Made.ExternalPort, 8081);
  // The second copy listens on 8081: the first copy's live mapping there
  // is not a stale one of its own.
  auto second = platform::MakePortMapper();
  // Port 8081 is the first candidate here, but the mapping on it leads to internal port 8080, not
  // 8081. Address and description match, so the internal port alone keeps the two copies apart,
  // and the next candidate, 8082, is taken.
  const MappingOutcome outcome = MapListeningPort(*second, 8081);
  ASSERT_EQ(outcome.Result, Kind::kMapped);
  EXPECT_EQ(outcome.Made.ExternalPort, 8082);
  EXPECT_EQ(router.At(8081)->InternalPort, 8080);
  EXPECT_EQ(router.At(8082)->InternalPort, 8081);
}

TEST(MapListeningPort, EveryCandidateHeldByOthers) {
  testing::FakeRouter router;
  for (std::uint16_t port : CandidateExternalPorts(8080))
    router.Hold(port, {"192.168.1.30", port, "x"});
  auto mapper = platform::MakePortMapper();
  const MappingOutcome outcome = MapListeningPort(*mapper, 8080);
  EXPECT_EQ(outcome.Result, Kind::kPortsTaken);
  EXPECT_EQ(outcome.TriedPorts, CandidateExternalPorts(8080));
  // The holder of a port is looked up before a mapping is asked for, so with all five held no
  // request goes out.
  EXPECT_TRUE(router.Added().empty());
}

TEST(MapListeningPort, ARouterThatTakesOnlyPermanentMappingsGetsLeaseZero) {
  testing::FakeRouter router;
  router.OnlyPermanentLeases = true;
  auto mapper = platform::MakePortMapper();
  const MappingOutcome outcome = MapListeningPort(*mapper, 8080);
  ASSERT_EQ(outcome.Result, Kind::kMapped);
  EXPECT_EQ(outcome.Made.LeaseSeconds, 0u);
  const auto added = router.Added();
  // Added() lists requests, refused ones too: first the usual lease, then the same wish again with
  // lease 0.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].LeaseSeconds, kMappingLeaseSeconds);
  EXPECT_EQ(added[1].LeaseSeconds, 0u);
  EXPECT_EQ(RenewalDelay(outcome.Made.LeaseSeconds), std::nullopt);
}

TEST(MapListeningPort, TheRoutersChoiceOfPortAndLeaseIsKept) {
  testing::FakeRouter router;
  router.Found->Protocol = MappingProtocol::kNatPmp;
  // The outcome has to carry what was granted, not what was asked. With the asked values the links
  // would name 8080 while the router forwards 40000, and the renewal would come long after the 120
  // seconds ran out instead of at 60.
  router.AssignedPort = 40000;
  router.GrantedLease = 120;
  auto mapper = platform::MakePortMapper();
  const MappingOutcome outcome = MapListeningPort(*mapper, 8080);
  ASSERT_EQ(outcome.Result, Kind::kMapped);
  EXPECT_EQ(outcome.Made.ExternalPort, 40000);
  EXPECT_EQ(outcome.Made.LeaseSeconds, 120u);
  EXPECT_EQ(ReportPortMapping(outcome, "198.51.100.4", 8080).Line,
            "ポート転送: OK NAT-PMP 198.51.100.4:40000 -> 192.168.1.20:8080");
}

TEST(MapListeningPort, NothingIsAskedOfARouterThatCannotOpenAnything) {
  struct Case {
    const char* note;
    const char* external;
    bool disconnected;
    Kind expected;
  };
  // In the last row the flag decides, not the empty address: an empty address without the flag
  // just means that the router did not tell it, and the mapping goes ahead.
  const Case cases[] = {
      {"private", "192.168.0.2", false, Kind::kRouterNotOnline},
      {"shared", "100.100.0.2", false, Kind::kRouterNotOnline},
      {"not connected", "", true, Kind::kRouterNotOnline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing::FakeRouter router;
    router.Found->ExternalAddress = c.external;
    router.Found->Disconnected = c.disconnected;
    auto mapper = platform::MakePortMapper();
    EXPECT_EQ(MapListeningPort(*mapper, 8080).Result, c.expected);
    // The address and the connection are judged before the first request, so the router is left
    // without a mapping that could not work.
    EXPECT_TRUE(router.Added().empty());
  }
}

TEST(MapListeningPort, NoRouterAndARefusal) {
  {
    testing::FakeRouter router;
    // No value in Found makes the fake's discovery come back without a router. The inner block
    // ends this fake before the next one is built.
    router.Found.reset();
    auto mapper = platform::MakePortMapper();
    EXPECT_EQ(MapListeningPort(*mapper, 8080).Result, Kind::kNoRouter);
  }
  testing::FakeRouter router;
  router.RefusalReason = "606 Action not authorized";
  auto mapper = platform::MakePortMapper();
  const MappingOutcome outcome = MapListeningPort(*mapper, 8080);
  EXPECT_EQ(outcome.Result, Kind::kRefused);
  EXPECT_EQ(outcome.Reason, "606 Action not authorized");
  // One request, although four more candidates are left: a refusal ends the walk, unlike a port
  // held by another, which moves it on.
  EXPECT_EQ(router.Added().size(), 1u);
}

// A router that refuses the asked port outright, or has every candidate
// taken, is asked to choose one itself; the port it chose goes into the
// links and the verdict line. One without such a request keeps the refusal.
TEST(MapListeningPort, TheRouterChoosesThePortWhenItRefusesTheAskedOne) {
  using Ranges = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  // A home that shares its IPv4 address and may forward only these (MAP-E).
  const Ranges portSet{{4112, 4127}, {8208, 8223}};
  struct Case {
    const char* note;
    Ranges portSet;
    bool offersAnyPort;
    // When set, the chosen port is made with another protocol than the one the router was found
    // with. The verdict line has to name this one: the NAT-PMP row finds a UPnP router and still
    // reads NAT-PMP.
    std::optional<MappingProtocol> anyPortMadeWith;
    bool candidatesTaken;
    bool onlyPermanentLeases;
    std::string refusal;
    std::vector<std::uint16_t> heldInSet;
    Kind expected;
    std::uint16_t externalPort;  // made, or in links
    std::uint32_t lease;
    const char* line;
    std::size_t askedForPorts;  // AddMapping requests
  };
  // Ports 8080 to 8084 lie outside both ranges of the set. The fake's choices here are the first
  // free port from the wished 8080 upwards: 8208 in the set, 8209 once 8208 is held, and 8085
  // where there is no set and the candidates are taken.
  const Case cases[] = {
      {"port set, the router chooses (IGDv2)",
       portSet,
       true,
       std::nullopt,
       false,
       false,
       "",
       {},
       Kind::kMapped,
       8208,
       kMappingLeaseSeconds,
       "ポート転送: OK UPnP 198.51.100.4:8208 -> 192.168.1.20:8080",
       1},
      {"port set, the router chooses over NAT-PMP",
       portSet,
       true,
       MappingProtocol::kNatPmp,
       false,
       false,
       "",
       {},
       Kind::kMapped,
       8208,
       kMappingLeaseSeconds,
       "ポート転送: OK NAT-PMP 198.51.100.4:8208 -> 192.168.1.20:8080",
       1},
      {"port set, the chosen one's neighbour held by another",
       portSet,
       true,
       std::nullopt,
       false,
       false,
       "",
       {8208},
       Kind::kMapped,
       8209,
       kMappingLeaseSeconds,
       "ポート転送: OK UPnP 198.51.100.4:8209 -> 192.168.1.20:8080",
       1},
      {"port set, permanent leases only",
       portSet,
       true,
       std::nullopt,
       false,
       true,
       "",
       {},
       Kind::kMapped,
       8208,
       0,
       "ポート転送: OK UPnP 198.51.100.4:8208 -> 192.168.1.20:8080",
       1},
      {"port set, the router cannot choose (IGDv1)",
       portSet,
       false,
       std::nullopt,
       false,
       false,
       "",
       {},
       Kind::kRefused,
       8080,
       0,
       "ポート転送: NG ルーターが断りました: 606 Action not authorized",
       1},
      {"port set, none of it free",
       Ranges{{8208, 8209}},
       true,
       std::nullopt,
       false,
       false,
       "",
       {8208, 8209},
       Kind::kRefused,
       8080,
       0,
       "ポート転送: NG ルーターが断りました: 606 Action not authorized",
       1},
      {"refused, and its own choice refused too",
       {},
       true,
       std::nullopt,
       false,
       false,
       "501 Action Failed",
       {},
       Kind::kRefused,
       8080,
       0,
       "ポート転送: NG ルーターが断りました: 501 Action Failed",
       1},
      {"every candidate taken, the router chooses",
       {},
       true,
       std::nullopt,
       true,
       false,
       "",
       {},
       Kind::kMapped,
       8085,
       kMappingLeaseSeconds,
       "ポート転送: OK UPnP 198.51.100.4:8085 -> 192.168.1.20:8080",
       0},
      {"every candidate taken, the router cannot choose",
       {},
       false,
       std::nullopt,
       true,
       false,
       "",
       {},
       Kind::kPortsTaken,
       8080,
       0,
       "ポート転送: NG ポート 8080, 8081, 8082, 8083, 8084 はルーターで他の転送に使われています",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing::FakeRouter router;
    router.PortSet = c.portSet;
    router.OffersAnyPort = c.offersAnyPort;
    router.AnyPortMadeWith = c.anyPortMadeWith;
    router.OnlyPermanentLeases = c.onlyPermanentLeases;
    // Empty means no refusal across the board. The fake still answers 606 for a port outside the
    // set, which is where the reason in those rows' lines comes from.
    router.RefusalReason = c.refusal;
    for (std::uint16_t port : c.heldInSet) router.Hold(port, {"192.168.1.30", port, "x"});
    if (c.candidatesTaken) {
      for (std::uint16_t port : CandidateExternalPorts(8080))
        router.Hold(port, {"192.168.1.30", port, "x"});
    }
    auto mapper = platform::MakePortMapper();
    const MappingOutcome outcome = MapListeningPort(*mapper, 8080);
    ASSERT_EQ(outcome.Result, c.expected);
    const PortMappingReport report = ReportPortMapping(outcome, "198.51.100.4", 8080);
    EXPECT_EQ(report.Line, c.line);
    // For the failed rows this is the listening port, 8080, since no mapping stands behind the
    // links.
    EXPECT_EQ(report.LinkPort, c.externalPort);
    // Asked once for the port it refused (not for the next ones, which it
    // would refuse as well), then once to choose, with the listening port
    // as the wish and lease 0 after a refusal of the lease.
    EXPECT_EQ(router.Added().size(), c.askedForPorts);
    const auto chosen = router.AddedAnyPort();
    // Holds for routers that cannot choose as well: they are asked too, and their answer leaves
    // the first failure standing as the result.
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.front().ExternalPort, 8080);
    // The last request is the one that counts: where the lease was refused, it is the repeat with
    // lease 0.
    EXPECT_EQ(chosen.back().LeaseSeconds, c.onlyPermanentLeases ? 0u : kMappingLeaseSeconds);
    // The rest reads the mapping made, which the failed rows do not have; the lease of 0 in those
    // rows is not compared with anything.
    if (c.expected != Kind::kMapped) continue;
    EXPECT_EQ(outcome.Made.ExternalPort, c.externalPort);
    EXPECT_EQ(outcome.Made.LeaseSeconds, c.lease);
    const auto made = router.At(c.externalPort);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->InternalAddress, "192.168.1.20");
    EXPECT_EQ(made->InternalPort, 8080);
    EXPECT_EQ(made->Description, "Nubrik");
  }
}

}  // namespace
}  // namespace nubrik
