#include "common/access_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nubrik {
namespace {

TEST(AccessLogLines, EscapeControlBytesOnly) {
  struct Case {
    std::string path;
    std::string logged;
  };
  const Case cases[] = {
      {"/sub/b.txt", "/sub/b.txt"},
      {"/a b.txt", "/a b.txt"},
      {"/x\r\nIP: 1.2.3.4 Method: GET", "/x%0D%0AIP: 1.2.3.4 Method: GET"},
      {std::string("/a\0b", 4), "/a%00b"},
      {"/\x1f\x7f\x80\xff", "/%1F%7F\x80\xff"},
      {"/100%25", "/100%25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(RequestLogLine("192.0.2.7", "GET", c.path),
              "IP: 192.0.2.7 Method: GET Request: " + c.logged);
  }
  EXPECT_EQ(DisconnectLogLine("0:0:0:0:0:0:0:1"), "Disconnect: 0:0:0:0:0:0:0:1");
}

TEST(AccessLogQueue, KeepsHandOverOrderAndWakesOncePerBatch) {
  AccessLog log;
  int wakeUps = 0;
  log.SetWakeUp([&] { ++wakeUps; });
  log.HandOver("one");
  log.HandOver("two");
  EXPECT_EQ(wakeUps, 1);
  EXPECT_EQ(log.Drain(), (std::vector<std::string>{"one", "two"}));
  log.HandOver("three");
  EXPECT_EQ(wakeUps, 2);
  log.Close();
  log.HandOver("dropped");
  EXPECT_TRUE(log.Drain().empty());
}

TEST(AccessLogQueue, ManyThreadsLoseNothingAndKeepEachThreadsOrder) {
  AccessLog log;
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.HandOver(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  std::vector<std::string> seen;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done.load()) {
      for (auto& line : log.Drain()) seen.push_back(std::move(line));
    }
    for (auto& line : log.Drain()) seen.push_back(std::move(line));
  });
  for (auto& thread : threads) thread.join();
  done = true;
  consumer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& line : seen) {
    int thread = std::stoi(line.substr(0, line.find(':')));
    int index = std::stoi(line.substr(line.find(':') + 1));
    ASSERT_EQ(index, next[thread]) << line;
    ++next[thread];
  }
}

}  // namespace
}  // namespace nubrik
