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
//
// On a terminal it can also keep a status line below the output (the
// transfers under way): redrawn in place at most four times a second,
// cleared before each line it writes. Into a pipe or a file no byte of it
// ever goes: their output stays the lines alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

  // The status line's text for a terminal `columns` wide (it must fit in
  // them, with no line feed); the empty text: no line. Called on the
  // writer's thread, never while the caller is inside ShowStatus.
  using StatusSource = std::function<std::string(int columns)>;
  // On a terminal, shows the line that `source` makes from now on, and
  // clears it when `source` is empty. Once this returns, the previous
  // source is never called again. Elsewhere it does nothing.
  void ShowStatus(StatusSource source);
  bool OnTerminal() const { return terminal_; }

  // Writes what is still waiting, for at most `grace`, then ends the thread.
  void Finish(std::chrono::milliseconds grace);

  // The most bytes of log lines held for a reader that does not read.
  static constexpr std::size_t kMaxPendingBytes = 1 << 20;
  // How long the writer lets lines gather after a turn that took some.
  static constexpr std::chrono::milliseconds kGatherTime{5};
  // The status line is asked for and redrawn no more often than this.
  static constexpr std::chrono::milliseconds kStatusInterval{250};
  // Back to the start of the line, and the rest of it erased.
  static constexpr char kClearLine[] = "\r\x1b[K";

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
  // Before a line: the line takes the status line's place, which comes back
  // at its next turn.
  void ClearStatusLine();
  // Redraws or clears the status line when it is due and nothing waits to
  // be written; returns the time until the next redraw (negative: none).
  std::chrono::milliseconds UpdateStatus(bool finishing);
  int TerminalColumns() const;

  int output_;
  bool ownsOutput_ = false;
  bool terminal_ = false;
  AccessLog& log_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;

  std::mutex mutex_;
  std::vector<std::string> posted_;
  bool following_ = false;
  bool finishing_ = false;
  std::chrono::steady_clock::time_point deadline_;

  // Held while the source is called, so that ShowStatus can replace it.
  std::mutex statusMutex_;
  StatusSource status_;

  // Writer thread only.
  std::deque<std::string> own_;  // posted, not yet in pending_
  std::string pending_;
  std::size_t written_ = 0;
  bool broken_ = false;
  std::string statusShown_;  // the line on screen now; empty: none
  std::chrono::steady_clock::time_point nextStatus_;

  std::thread thread_;
};

}  // namespace nubrik
