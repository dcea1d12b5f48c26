// The access log's hand-over queue. Connection threads hand lines over without
// ever waiting for the consumer (the UI thread, or the console's writer); the
// consumer drains them in hand-over order.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nubrik {

class AccessLog {
 public:
  // Called (on the handing-over thread, outside the queue's lock) when a line
  // arrives in an empty queue: one wake-up per batch, not one per line.
  void SetWakeUp(std::function<void()> wakeUp);

  // Appends a whole line. After Close() lines are dropped.
  void HandOver(std::string line);

  // Takes every line handed over so far, oldest first.
  std::vector<std::string> Drain();

  // Lines handed over from now on are dropped (shutdown has begun).
  void Close();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::function<void()> wakeUp_;
  bool closed_ = false;
};

// The access log of this process.
AccessLog& TheAccessLog();

// The request line of the log: "IP: %s Method: %s Request: %s". Bytes 0x00 to
// 0x1F and 0x7F of the path are written as "%" and two upper-case hexadecimal
// digits, so a client cannot forge lines.
std::string RequestLogLine(const std::string& peer, const std::string& method,
                           const std::string& documentPath);
std::string DisconnectLogLine(const std::string& peer);

}  // namespace nubrik
