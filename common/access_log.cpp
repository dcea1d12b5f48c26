/*
 * Queues log lines from many threads for one consumer, and formats them. One mutex guards the
 * queue, the callback and the closed flag; HandOver fills the queue, Drain empties it in one swap,
 * and the next line then wakes the consumer again.
 */
#include "common/access_log.h"

#include "common/percent_encoding.h"

namespace nubrik {

void AccessLog::SetWakeUp(std::function<void()> wakeUp) {
  std::lock_guard<std::mutex> lock(mutex_);
  wakeUp_ = std::move(wakeUp);
}

void AccessLog::HandOver(std::string line) {
  // Copied under the lock and called after it: a callback that drains the log would otherwise
  // block on the mutex this thread holds.
  std::function<void()> wakeUp;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    if (lines_.empty()) wakeUp = wakeUp_;
    lines_.push_back(std::move(line));
  }
  if (wakeUp) wakeUp();
}

std::vector<std::string> AccessLog::Drain() {
  std::vector<std::string> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(lines_);
  return taken;
}

void AccessLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  lines_.clear();
}

AccessLog& TheAccessLog() {
  static AccessLog log;
  return log;
}

std::string RequestLogLine(const std::string& peer, const std::string& method,
                           const std::string& documentPath) {
  std::string line = "IP: " + peer + " Method: " + method + " Request: ";
  line.reserve(line.size() + documentPath.size());
  for (unsigned char c : documentPath) {
    if (c < 0x20 || c == 0x7F) {
      AppendPercentEncoded(line, c);
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

std::string DisconnectLogLine(const std::string& peer) { return "Disconnect: " + peer; }

}  // namespace nubrik
