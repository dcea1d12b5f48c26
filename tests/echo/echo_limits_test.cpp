// nubrik-echo on a public address: the whole request within a time limit,
// the caps on connections, and (Linux, the built program) the descriptor
// limit and the command line. Socket level, on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/app_info.h"
#include "running_echo.h"
#include "support/test_client.h"

#if !defined(_WIN32) && defined(NUBRIK_ECHO_PATH)
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "support/child_process.h"
#include "support/temp_folder.h"
#endif

namespace nubrik {
namespace {

using testing::RawClient;
using testing::RunningEcho;

const std::string kAddressRequest = "GET /ip.php HTTP/1.1\r\nHost: echo\r\n\r\n";

TEST(EchoLimitsTest, TheWholeRequestMustComeWithinTheLimitHoweverSlowlyItTrickles) {
  echo::EchoLimits limits;
  limits.requestMs = 1'000;
  // The caller's one place shows whether its trickling connection still
  // holds it.
  limits.maxPerAddress = 1;
  RunningEcho echo(limits);
  RawClient client(echo.Port());
  ASSERT_TRUE(client.Connected());
  // A byte every tenth of a second for two and a half seconds, never the end
  // of the head: each byte comes well within any wait for the next one.
  const std::string head = "GET /ip.php HTTP/1.1\r\nX-Slow: " + std::string(40, 'x');
  ASSERT_EQ(testing::Fetch(echo.Port(), kAddressRequest), "") << "the place is not held";
  for (std::size_t i = 0; i < 25; ++i) {
    client.Send(head.substr(i, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The limit has ended it, so the place is free again.
  EXPECT_TRUE(testing::Fetch(echo.Port(), kAddressRequest).ends_with("\r\n\r\n127.0.0.1"));
}

TEST(EchoLimitsTest, ConnectionsAreCappedPerCallerAndInAll) {
  struct Case {
    const char* what;
    std::size_t perAddress;
    std::size_t total;
    bool othersServed;  // whether another address is served meanwhile
  };
  const Case cases[] = {
      {"per caller", 3, 100, true},
      {"in all", 100, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    echo::EchoLimits limits;
    limits.maxPerAddress = c.perAddress;
    limits.maxConnections = c.total;
    limits.requestMs = 30'000;  // the silent ones stay for the whole case
    RunningEcho echo(limits);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<RawClient>(echo.Port()));
    // Accepted in order: the three hold their places before this one comes.
    EXPECT_EQ(testing::Fetch(echo.Port(), kAddressRequest), "");
#ifndef _WIN32
    const std::string other = testing::FetchFrom("127.0.0.2", echo.Port(), kAddressRequest);
    EXPECT_EQ(other.ends_with("\r\n\r\n127.0.0.2"), c.othersServed) << other;
#endif
    // A place that is given back is taken again, once the service has seen
    // the connection go: that takes a moment, however fast the refusals come.
    silent.pop_back();
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
      answer = testing::Fetch(echo.Port(), kAddressRequest);
      if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(answer.ends_with("\r\n\r\n127.0.0.1")) << answer;
  }
}

#if !defined(_WIN32) && defined(NUBRIK_ECHO_PATH)
// The built program's port, from "listening on 127.0.0.1:PORT".
std::uint16_t ListeningPort(testing::RunningProgram& program) {
  const std::string line = program.ReadLine();
  const std::size_t colon = line.rfind(':');
  if (!line.starts_with("listening on ") || colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

TEST(EchoProgramTest, RaisesItsDescriptorLimitSoThatACrowdDoesNotShutOthersOut) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 512) {
    GTEST_SKIP() << "the hard descriptor limit is only " << limit.rlim_max;
  }
  // Started with a soft limit far below what the crowd below needs.
  testing::RunningProgram echo({"sh", "-c",
                                "ulimit -Sn 64 && exec \"$0\" --port 0 --timeout 60 "
                                "--max-per-address 500 --max-connections 500",
                                NUBRIK_ECHO_PATH});
  const std::uint16_t port = ListeningPort(echo);
  ASSERT_NE(port, 0);
  // "Max open files  SOFT  HARD  files"
  std::ifstream limits("/proc/" + std::to_string(echo.ProcessId()) + "/limits");
  std::string line;
  std::string soft;
  std::string hard;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max open files")) std::istringstream(line.substr(14)) >> soft >> hard;
  }
  EXPECT_EQ(soft, hard);

  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 100; ++i) crowd.push_back(std::make_unique<RawClient>(port));
  EXPECT_TRUE(testing::Fetch(port, kAddressRequest).ends_with("\r\n\r\n127.0.0.1"));
}

TEST(EchoProgramTest, HelpListsEveryOptionVersionShowsTheTitleAndABadOptionEndsWithStatus2) {
  testing::TempFolder folder;
  const std::string out = folder.At("help.txt");
  EXPECT_EQ(testing::RunProgram({"sh", "-c", "exec \"$0\" --help >\"$1\"", NUBRIK_ECHO_PATH, out}),
            0);
  std::ifstream file(out);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.starts_with("usage: nubrik-echo [OPTIONS]\n")) << text;
  const std::string version = folder.At("version.txt");
  EXPECT_EQ(
      testing::RunProgram({"sh", "-c", "exec \"$0\" --version >\"$1\"", NUBRIK_ECHO_PATH, version}),
      0);
  std::ifstream versionFile(version);
  const std::string versionText((std::istreambuf_iterator<char>(versionFile)),
                                std::istreambuf_iterator<char>());
  EXPECT_EQ(versionText, AppTitleText() + "\n");
  for (const char* option : {"--help", "--version", "--address", "--port", "--timeout",
                             "--max-connections", "--max-per-address", "--max-checks"}) {
    EXPECT_NE(text.find(std::string(" ") + option + " "), std::string::npos) << option;
  }
  for (std::vector<std::string> bad :
       std::vector<std::vector<std::string>>{{"--bogus"},
                                             {"--port"},
                                             {"--port", "65536"},
                                             {"--max-per-address", "0"},
                                             {"--timeout", "1.5"},
                                             {"--max-checks=x"}}) {
    bad.insert(bad.begin(), NUBRIK_ECHO_PATH);
    SCOPED_TRACE(bad[1]);
    EXPECT_EQ(testing::RunProgram(bad), 2);
  }
}
#endif

}  // namespace
}  // namespace nubrik
