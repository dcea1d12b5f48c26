#ifndef _WIN32
#include "app/posix/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/access_log.h"

namespace nubrik {
namespace {

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::pipe(ends_), 0);
  }
  void TearDown() override {
    for (int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  void CloseReader() {
    ::close(ends_[0]);
    ends_[0] = -1;
  }
  // Everything in the pipe, once the writer has finished.
  std::string ReadAll() {
    ::close(ends_[1]);
    ends_[1] = -1;
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(ends_[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  // `lastMayBeCut`: a reader that stopped reading may hold the start of a
  // line whose rest is still waiting in the writer.
  static std::vector<std::string> Lines(const std::string& text, bool lastMayBeCut = false) {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    if (!lastMayBeCut) {
      EXPECT_EQ(start, text.size()) << "a line was cut";
    }
    return lines;
  }

  int ends_[2] = {-1, -1};
  AccessLog log_;
};

TEST_F(LogWriterTest, WritesOwnLinesThenLogLinesInOrder) {
  {
    LogWriter writer(ends_[1], log_);
    writer.Post("Nubrik Version 1.0");
    for (int i = 0; i < 3; ++i) log_.HandOver("before " + std::to_string(i));
    writer.Post("./a.txt http://192.0.2.7/a.txt");
    writer.PostAll({"./b.txt http://192.0.2.7/b.txt", "./c.txt http://192.0.2.7/c.txt"});
    writer.FollowLog();
    for (int i = 0; i < 500; ++i)
      log_.HandOver("IP: 127.0.0.1 Method: GET Request: /" + std::to_string(i));
    log_.HandOver("Disconnect: 127.0.0.1");
    writer.Finish(std::chrono::seconds(5));
  }
  const auto lines = Lines(ReadAll());
  ASSERT_EQ(lines.size(), 508u);
  EXPECT_EQ(lines[0], "Nubrik Version 1.0");
  EXPECT_EQ(lines[1], "./a.txt http://192.0.2.7/a.txt");
  EXPECT_EQ(lines[2], "./b.txt http://192.0.2.7/b.txt");
  EXPECT_EQ(lines[3], "./c.txt http://192.0.2.7/c.txt");
  // Lines handed over before the log was followed come after the own lines.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[4 + i], "before " + std::to_string(i));
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(lines[7 + i], "IP: 127.0.0.1 Method: GET Request: /" + std::to_string(i));
  }
  EXPECT_EQ(lines[507], "Disconnect: 127.0.0.1");
}

// The output here is a pipe: what goes into a pipe or a file is shown on a
// terminal later, so it is escaped just the same.
TEST_F(LogWriterTest, EscapesControlsInLogLinesOnlyWhateverTheOutputIs) {
  {
    LogWriter writer(ends_[1], log_);
    writer.FollowLog();
    writer.Post("./\xC2\x9B.txt");
    log_.HandOver("Request: /\xC2\x80\xC2\x9F\xC2\xA0\xC3\xA9\xC2");
    writer.Finish(std::chrono::seconds(5));
  }
  EXPECT_EQ(Lines(ReadAll()), (std::vector<std::string>{
                                  "./\xC2\x9B.txt", "Request: /%C2%80%C2%9F\xC2\xA0\xC3\xA9\xC2"}));
}

TEST_F(LogWriterTest, AReaderThatDoesNotReadNeverHoldsUpHandOverOrFinish) {
  const std::string filler(1000, 'x');
  const int total = 20000;  // far more than the pipe and the pending bound hold
  {
    LogWriter writer(ends_[1], log_);
    writer.FollowLog();
    for (int i = 0; i < total; ++i) log_.HandOver(std::to_string(i) + " " + filler);
    writer.Finish(std::chrono::milliseconds(50));
  }
  // What got through are whole lines, in order; the rest was dropped whole.
  const auto lines = Lines(ReadAll(), true);
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.size(), static_cast<std::size_t>(total));
  int previous = -1;
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), line.find(' ') + 1 + filler.size());
    const int number = std::stoi(line);
    EXPECT_GT(number, previous);
    previous = number;
  }
}

TEST_F(LogWriterTest, OwnLinesAreWrittenWholeBehindAReaderThatIsSlow) {
  // The file list of a large folder, more than the bound on waiting log
  // lines, while the reader (a pager, say) has not begun to read.
  constexpr int kRows = 30000;
  const std::string filler(60, 'r');
  auto row = [&](int i) { return "./" + std::to_string(i) + filler; };
  std::string text;
  std::thread reader;
  {
    LogWriter writer(ends_[1], log_);
    writer.Post("Nubrik Version 1.0");
    for (int i = 0; i < kRows; ++i) writer.Post(row(i));
    writer.FollowLog();
    for (int i = 0; i < 1000; ++i)
      log_.HandOver("IP: 127.0.0.1 Method: GET Request: /" + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader = std::thread([&] {
      char buffer[4096];
      ssize_t got;
      while ((got = ::read(ends_[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
      }
    });
    writer.Finish(std::chrono::seconds(30));
  }
  ::close(ends_[1]);
  ends_[1] = -1;
  reader.join();
  const auto lines = Lines(text);
  ASSERT_GE(lines.size(), static_cast<std::size_t>(1 + kRows));
  EXPECT_EQ(lines[0], "Nubrik Version 1.0");
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(lines[1 + i], row(i));
  // Log lines may have been dropped meanwhile; those written come after.
  for (std::size_t i = 1 + kRows; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("IP: ")) << lines[i];
  }
}

TEST_F(LogWriterTest, AReaderThatHasGoneEndsTheWritingNotTheProgram) {
  CloseReader();
  LogWriter writer(ends_[1], log_);
  writer.Post("title");
  writer.FollowLog();
  for (int i = 0; i < 1000; ++i) log_.HandOver("line " + std::to_string(i));
  writer.Finish(std::chrono::seconds(5));
  // The queue was still emptied.
  EXPECT_TRUE(log_.Drain().empty());
}

}  // namespace
}  // namespace nubrik
#endif
