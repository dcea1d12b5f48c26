// Raw-byte clients and log watching for the socket-level tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/access_log.h"
#include "platform/socket.h"

namespace nubrik::testing {

class RawClient {
 public:
  // From `source` when given: another loopback address (127.0.0.2) is
  // another client to the server.
  RawClient(std::uint16_t port, platform::IpFamily family = platform::IpFamily::kV4,
            const std::string& source = std::string());
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return socket_ != platform::kNoSocket; }
  bool Send(const std::string& bytes);
  void ShutdownSend();
  // Reads until the server ends the connection. `ended` tells whether it did
  // so (an end of data or a reset) before `timeoutMs` of silence.
  std::string ReadToEnd(bool* ended = nullptr, int timeoutMs = 20000);
  // Reads until at least `count` bytes have arrived (or the data ends).
  std::string ReadAtLeast(std::size_t count, int timeoutMs = 20000);
  // Reads whatever arrives for `milliseconds` (less when the data ends).
  std::string ReadFor(int milliseconds);

 private:
  platform::SocketHandle socket_ = platform::kNoSocket;
};

// Connects, sends `request`, reads the whole answer.
std::string Fetch(std::uint16_t port, const std::string& request,
                  platform::IpFamily family = platform::IpFamily::kV4,
                  const std::string& source = std::string());

// Collects the lines handed to an AccessLog.
class LogWatcher {
 public:
  explicit LogWatcher(AccessLog& log) : log_(log) {}
  // Waits until at least `count` lines have arrived in all; false on time-out.
  bool WaitFor(std::size_t count, int timeoutMs = 20000);
  const std::vector<std::string>& Lines();

 private:
  AccessLog& log_;
  std::vector<std::string> lines_;
};

// The answer's header and body split at the first empty line.
struct SplitAnswer {
  std::string header;
  std::string body;
};
SplitAnswer Split(const std::string& answer);

}  // namespace nubrik::testing
