// Standard output of the console in serve mode: the title, the published
// files and every access-log line, each written whole, in order, as soon as
// it comes, so another program can follow the log live.
//
// The output never holds the server back: connection threads only hand lines
// to the AccessLog queue, and this writer's own thread moves them out without
// ever blocking in a write. A reader that stops reading (a full pipe, a
// stopped terminal, a pager) makes log lines wait in a bounded buffer and then
// be dropped; our own lines (the title, the file list, the QR codes) are never
// dropped, however slowly they are read: they wait whole, and log lines that
// come meanwhile are dropped. A reader that has gone (EPIPE) or a closed
// output ends the writing, while the queue is still emptied.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nubrik {

class AccessLog;

class LogWriter {
 public:
  // Writes to `descriptor` (standard output), whatever it is: a terminal, a
  // pipe or a file. Log lines come from outside, so their control
  // characters are escaped (console_text.h): what goes into a file or a
  // pipe is shown on a terminal later.
  LogWriter(int descriptor, AccessLog& log);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // A line of our own (title, a published file), written as it is, before
  // any log line that is taken after it, and never dropped for a slow reader.
  void Post(std::string line);
  // Lines of our own at once, with one wake-up of the writing thread (a list
  // of 100,000 files would otherwise cost 100,000 wake-ups).
  void PostAll(std::vector<std::string> lines);
  // From now on the access log's lines are taken and written; until then
  // they wait in its queue, behind the lines posted so far.
  void FollowLog();

  // Writes what is still waiting, for at most `grace`, then ends the thread.
  void Finish(std::chrono::milliseconds grace);

  // The most bytes of log lines held for a reader that does not read.
  static constexpr std::size_t kMaxPendingBytes = 1 << 20;
  // How long the writer lets lines gather after a turn that took some.
  static constexpr std::chrono::milliseconds kGatherTime{5};

 private:
  void Run();
  void Wake();
  // A log line, escaped, behind what waits; dropped whole when it does not
  // fit or our own lines still wait.
  void AppendLogLine(const std::string& line);
  // Moves our own lines into pending_ as far as the bound allows (at least
  // one when nothing waits), then writes as much as the output takes now,
  // until either runs out.
  void WriteOut();
  // Writes as much of pending_ as the output takes now.
  void WriteSome();

  int output_;
  bool ownsOutput_ = false;
  AccessLog& log_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;

  std::mutex mutex_;
  std::vector<std::string> posted_;
  bool following_ = false;
  bool finishing_ = false;
  std::chrono::steady_clock::time_point deadline_;

  // Writer thread only.
  std::deque<std::string> own_;  // posted, not yet in pending_
  std::string pending_;
  std::size_t written_ = 0;
  bool broken_ = false;

  std::thread thread_;
};

}  // namespace nubrik
