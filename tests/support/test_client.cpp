/*
 * Talks to a server under test in raw bytes and gathers its log lines. The three readers differ in
 * what stops them: the connection's end, a byte count or a span of time. Fetch() chains
 * connecting, sending and reading to the end, and Split() takes such an answer apart. LogWatcher
 * polls the log and keeps what it drains.
 */
#include "support/test_client.h"

#include <chrono>
#include <thread>

namespace nubrik::testing {

RawClient::RawClient(std::uint16_t port, platform::IpFamily family, const std::string& source) {
  std::string error;
  const char* host = family == platform::IpFamily::kV4 ? "127.0.0.1" : "::1";
  socket_ = platform::Connect(family, host, port, 5000, &error, source);
}

RawClient::~RawClient() { platform::Close(socket_); }

bool RawClient::Send(const std::string& bytes) {
  return platform::SendAll(socket_, bytes.data(), bytes.size(), 10000);
}

void RawClient::ShutdownSend() { platform::ShutdownSend(socket_); }

std::string RawClient::ReadToEnd(bool* ended, int timeoutMs) {
  std::string received;
  char buffer[65536];
  using Clock = std::chrono::steady_clock;
  for (;;) {
    auto start = Clock::now();
    // The limit starts afresh with each receive, so it bounds silence and not the whole read.
    std::int64_t got = platform::Receive(socket_, buffer, sizeof buffer, timeoutMs);
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // A -1 that came before the time limit is a reset, which ends it too.
    bool timedOut = got < 0 && Clock::now() - start >= std::chrono::milliseconds(timeoutMs);
    // With a limit of 20000, a -1 after 3 ms counts as ended, one after 20000 ms does not.
    if (ended != nullptr) *ended = !timedOut;
    return received;
  }
}

// May return more than `count` bytes, since a receive takes what fits the buffer, or fewer after
// an end, error or time-out.
std::string RawClient::ReadAtLeast(std::size_t count, int timeoutMs) {
  std::string received;
  char buffer[65536];
  while (received.size() < count) {
    std::int64_t got = platform::Receive(socket_, buffer, sizeof buffer, timeoutMs);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

std::string RawClient::ReadFor(int milliseconds) {
  std::string received;
  char buffer[65536];
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of stopping before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return received;
    std::int64_t got = platform::Receive(socket_, buffer, sizeof buffer, static_cast<int>(left));
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || Clock::now() < deadline) {
      return received;  // the end, or a reset
    }
  }
}

std::string Fetch(std::uint16_t port, const std::string& request, platform::IpFamily family,
                  const std::string& source) {
  RawClient client(port, family, source);
  // A failed send gives this text too, not only a failed connection.
  if (!client.Connected() || !client.Send(request)) return "(no connection)";
  return client.ReadToEnd();
}

bool LogWatcher::WaitFor(std::size_t count, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Drained before the deadline is checked, so lines that came during the last sleep still
    // count.
    for (std::string& line : log_.Drain()) lines_.push_back(std::move(line));
    if (lines_.size() >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

const std::vector<std::string>& LogWatcher::Lines() {
  for (std::string& line : log_.Drain()) lines_.push_back(std::move(line));
  return lines_;
}

SplitAnswer Split(const std::string& answer) {
  std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {answer, std::string()};
  // The empty line stays with the header: "A\r\n\r\nB" gives "A\r\n\r\n" and "B".
  return {answer.substr(0, end + 4), answer.substr(end + 4)};
}

}  // namespace nubrik::testing
