#include "app/posix/log_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

#include "app/console_text.h"
#include "common/access_log.h"

namespace nubrik {
namespace {

// A description of our own, opened non-blocking, on the pipe or terminal
// behind `descriptor`; setting O_NONBLOCK on the inherited one would change
// it for every other process that shares it (the shell's terminal).
int OpenPrivateNonBlocking(int descriptor) {
  struct stat info;
  if (::fstat(descriptor, &info) != 0) return -1;
  if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

LogWriter::LogWriter(int descriptor, AccessLog& log) : output_(descriptor), log_(log) {
  terminal_ = ::isatty(descriptor) == 1;
  const int own = OpenPrivateNonBlocking(descriptor);
  if (own >= 0) {
    output_ = own;
    ownsOutput_ = true;
  }
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
  }
  log_.SetWakeUp([this] { Wake(); });
  // The thread must not take SIGINT or SIGTERM: the main thread waits for them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

LogWriter::~LogWriter() {
  Finish(std::chrono::milliseconds(0));
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
  if (ownsOutput_) ::close(output_);
}

void LogWriter::Post(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(line));
  }
  Wake();
}

void LogWriter::PostAll(std::vector<std::string> lines) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.insert(posted_.end(), std::make_move_iterator(lines.begin()),
                   std::make_move_iterator(lines.end()));
  }
  Wake();
}

void LogWriter::FollowLog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    following_ = true;
  }
  Wake();
}

void LogWriter::ShowStatus(StatusSource source) {
  if (!terminal_) return;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_ = std::move(source);
  }
  Wake();
}

void LogWriter::Finish(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    deadline_ = std::chrono::steady_clock::now() + grace;
  }
  Wake();
  thread_.join();
  log_.SetWakeUp(nullptr);
}

void LogWriter::Wake() {
  // Never blocks: a full wake-up pipe already holds a wake-up.
  const char byte = 1;
  if (wakeWrite_ >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &byte, 1);
  }
}

void LogWriter::AppendLogLine(const std::string& line) {
  if (broken_ || !own_.empty()) return;
  if (pending_.size() - written_ + line.size() + 1 > kMaxPendingBytes) return;  // dropped whole
  ClearStatusLine();
  AppendWithControlsEscaped(pending_, line);
  pending_ += '\n';
}

void LogWriter::WriteOut() {
  for (;;) {
    if (broken_) own_.clear();  // nobody reads them any more
    while (!own_.empty()) {
      const std::size_t waiting = pending_.size() - written_;
      if (waiting > 0 && waiting + own_.front().size() + 1 > kMaxPendingBytes) break;
      ClearStatusLine();
      pending_ += own_.front();
      pending_ += '\n';
      own_.pop_front();
    }
    WriteSome();
    // Done when our lines are all in, or the output takes no more now.
    if (broken_ || own_.empty() || written_ < pending_.size()) return;
  }
}

void LogWriter::ClearStatusLine() {
  if (statusShown_.empty()) return;
  pending_ += kClearLine;
  statusShown_.clear();
}

void LogWriter::WriteSome() {
  while (!broken_ && written_ < pending_.size()) {
    pollfd ready{output_, POLLOUT, 0};
    if (::poll(&ready, 1, 0) <= 0) break;
    if (ready.revents & (POLLERR | POLLNVAL)) {
      broken_ = true;
      break;
    }
    // A pipe that reports room takes at least PIPE_BUF bytes without
    // blocking, even where the description is a blocking one.
    const std::size_t chunk = std::min<std::size_t>(pending_.size() - written_, PIPE_BUF);
    const ssize_t sent = ::write(output_, pending_.data() + written_, chunk);
    if (sent > 0) {
      written_ += static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      break;
    } else {
      broken_ = true;  // EPIPE, EBADF, ...: nobody reads any more
    }
  }
  // Every way out comes here, so the bytes already written never pile up
  // in front of those still waiting for a slow reader.
  if (broken_ || written_ == pending_.size()) {
    pending_.clear();
    written_ = 0;
  } else if (written_ >= kMaxPendingBytes / 4) {
    pending_.erase(0, written_);
    written_ = 0;
  }
}

int LogWriter::TerminalColumns() const {
  winsize size{};
  if (::ioctl(output_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::chrono::milliseconds LogWriter::UpdateStatus(bool finishing) {
  using std::chrono::milliseconds;
  constexpr milliseconds kNoTimer(-1);
  if (!terminal_ || broken_) return kNoTimer;
  std::unique_lock<std::mutex> lock(statusMutex_);
  if (!status_ || finishing) {
    lock.unlock();
    ClearStatusLine();
    return kNoTimer;
  }
  // Lines first: the status line is drawn only below a finished output, and
  // the output's readiness wakes the writer again.
  if (written_ != pending_.size()) return kNoTimer;
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextStatus_) {
    // The last column stays free: a line that fills it makes some
    // terminals wrap before the next redraw.
    std::string text = status_(TerminalColumns() - 1);
    lock.unlock();
    nextStatus_ = now + kStatusInterval;
    if (text != statusShown_) {
      pending_ += text.empty() ? std::string(kClearLine) : "\r" + text + "\x1b[K";
      statusShown_ = std::move(text);
    }
  }
  return std::chrono::ceil<milliseconds>(nextStatus_ - now);
}

void LogWriter::Run() {
  for (;;) {
    std::vector<std::string> posted;
    bool following;
    bool finishing;
    std::chrono::steady_clock::time_point deadline;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted.swap(posted_);
      following = following_;
      finishing = finishing_;
      deadline = deadline_;
    }
    for (auto& line : posted) own_.push_back(std::move(line));
    std::size_t taken = posted.size();
    WriteOut();
    if (following) {
      auto lines = log_.Drain();
      taken += lines.size();
      for (const auto& line : lines) AppendLogLine(line);
    }
    WriteOut();
    const std::chrono::milliseconds untilStatus = UpdateStatus(finishing);
    WriteSome();

    // Under load, a wake-up per line would cost a thread switch per request
    // on the serving machine; a short pause gathers the lines of many
    // requests into one turn, while a person still sees each line at once.
    if (taken > 0 && !finishing) {
      std::this_thread::sleep_for(kGatherTime);
      continue;
    }

    const bool waiting = !broken_ && written_ < pending_.size();
    int timeoutMs = -1;
    if (finishing) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (!waiting || left.count() <= 0) return;
      timeoutMs = static_cast<int>(left.count());
    }
    pollfd events[2] = {{wakeRead_, POLLIN, 0}, {output_, POLLOUT, 0}};
    const int count = waiting ? 2 : 1;
    if (untilStatus.count() >= 0 && (timeoutMs < 0 || timeoutMs > untilStatus.count())) {
      timeoutMs = static_cast<int>(untilStatus.count());
    }
    // Without a wake-up pipe, look again now and then.
    if (wakeRead_ < 0 && (timeoutMs < 0 || timeoutMs > 50)) timeoutMs = 50;
    ::poll(events, count, timeoutMs);
    if (events[0].revents & POLLIN) {
      char drained[64];
      while (::read(wakeRead_, drained, sizeof drained) > 0) {
      }
    }
  }
}

}  // namespace nubrik
