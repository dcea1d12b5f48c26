/*
 * Serves one scripted connection on a thread of its own. The constructor listens and learns the
 * port before that thread starts, so Url is usable at once. Serve then accepts a client, collects
 * its request, answers and closes. The request bytes have no lock: Request joins the thread before
 * it reads them.
 */
#include "support/fake_service.h"

#include <utility>

namespace nubrik::testing {
namespace {

// Generous: only reached when a test is broken.
constexpr int kSafetyLimitMs = 20'000;

platform::SocketHandle ListenOnLoopback(platform::IpFamily family) {
  platform::ListenOptions options;
  options.family = family;
  options.address = family == platform::IpFamily::kV4 ? "127.0.0.1" : "::1";
  return platform::Listen(options);
}

}  // namespace

FakeService::FakeService(std::string answer, AfterAnswer after, platform::IpFamily family)
    : answer_(std::move(answer)), after_(after), family_(family) {
  listener_ = ListenOnLoopback(family);
  port_ = platform::LocalPort(listener_);
  thread_ = std::thread([this] { Serve(); });
}

FakeService::~FakeService() {
  // The listener is closed only after the join, because Serve may use it until then.
  platform::StopListening(listener_);
  if (thread_.joinable()) thread_.join();
  platform::Close(listener_);
}

std::string FakeService::Url(const std::string& target) const {
  // An IPv6 address needs brackets in a URL to keep its colons apart from the port's.
  return std::string(family_ == platform::IpFamily::kV4 ? "http://127.0.0.1:" : "http://[::1]:") +
         std::to_string(port_) + target;
}

std::string FakeService::Request() {
  // After the first join the thread is no longer joinable, so later calls return the same bytes
  // directly.
  if (thread_.joinable()) thread_.join();
  return request_;
}

void FakeService::Serve() {
  platform::SocketHandle client = platform::kNoSocket;
  std::string peer;
  if (platform::Accept(listener_, &client, &peer) != platform::AcceptResult::kAccepted) return;
  ++connections_;
  char buffer[4096];
  // Searching all bytes so far finds a blank line split across two reads.
  while (request_.find("\r\n\r\n") == std::string::npos) {
    std::int64_t got = platform::Receive(client, buffer, sizeof buffer, kSafetyLimitMs);
    if (got <= 0) break;
    request_.append(buffer, static_cast<std::size_t>(got));
  }
  if (!answer_.empty()) platform::SendAll(client, answer_.data(), answer_.size(), kSafetyLimitMs);
  // An empty answer holds the connection open even with kClose.
  if (answer_.empty() || after_ == AfterAnswer::kHoldOpen) {
    // Until the client gives up and closes its end.
    while (platform::Receive(client, buffer, sizeof buffer, kSafetyLimitMs) > 0) {
    }
  }
  platform::Close(client);
}

std::uint16_t UnusedLoopbackPort(platform::IpFamily family) {
  platform::SocketHandle socket = ListenOnLoopback(family);
  std::uint16_t port = platform::LocalPort(socket);
  // Once released, the port may be taken by another program.
  platform::Close(socket);
  return port;
}

}  // namespace nubrik::testing
