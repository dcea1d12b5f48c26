#include "platform/nat_pmp_client.h"

#include <algorithm>

namespace nubrik::platform {
namespace {

// Larger than any NAT-PMP answer, so that a longer datagram is not mistaken
// for one cut to size.
constexpr std::size_t kDatagramBuffer = 1100;

}  // namespace

NatPmpClient::NatPmpClient(std::string gateway, std::uint16_t port)
    : gateway_(std::move(gateway)), port_(port) {}

std::optional<NatPmpAddressAnswer> NatPmpClient::AskPublicAddress() {
  std::optional<NatPmpAddressAnswer> answer;
  Exchange(BuildPublicAddressRequest(), [&](const std::uint8_t* data, std::size_t size) {
    answer = ParsePublicAddressAnswer(data, size);
    return answer.has_value();
  });
  return answer;
}

std::optional<NatPmpMappingAnswer> NatPmpClient::AskTcpMapping(std::uint16_t internalPort,
                                                               std::uint16_t suggestedExternalPort,
                                                               std::uint32_t lifetimeSeconds) {
  std::optional<NatPmpMappingAnswer> answer;
  Exchange(BuildTcpMappingRequest(internalPort, suggestedExternalPort, lifetimeSeconds),
           [&](const std::uint8_t* data, std::size_t size) {
             answer = ParseTcpMappingAnswer(data, size, internalPort);
             // The answer to a removal grants no lifetime; one that does
             // answers an earlier request for the same mapping.
             if (answer && lifetimeSeconds == 0 && answer->Result == kNatPmpSuccess &&
                 answer->LifetimeSeconds != 0) {
               answer.reset();
             }
             return answer.has_value();
           });
  return answer;
}

bool NatPmpClient::Exchange(const std::vector<std::uint8_t>& request,
                            const std::function<bool(const std::uint8_t*, std::size_t)>& take) {
  using Clock = std::chrono::steady_clock;
  if (gateway_.empty() || (!socket_.IsOpen() && !socket_.Open())) return false;
  const Clock::time_point deadline = Clock::now() + kNatPmpWait;
  std::chrono::milliseconds retryAfter = kNatPmpFirstRetry;
  Clock::time_point resendAt = Clock::now();
  std::uint8_t buffer[kDatagramBuffer];
  std::string from;
  std::uint16_t fromPort = 0;
  // Whatever came before this request was sent cannot answer it: answers to
  // earlier requests that came late.
  while (socket_.Receive(buffer, sizeof buffer, 0, &from, &fromPort) >= 0) {
  }
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    if (now >= resendAt) {
      // A send that fails (no route yet) is tried again on the schedule.
      socket_.SendTo(gateway_, port_, request.data(), request.size());
      resendAt = now + retryAfter;
      retryAfter *= 2;
    }
    const auto until = std::min(resendAt, deadline);
    const int waitMs = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
    const std::int64_t got =
        socket_.Receive(buffer, sizeof buffer, std::max(waitMs, 0), &from, &fromPort);
    if (got == UdpSocket::kFailed) return false;
    if (got == UdpSocket::kTimedOut) continue;
    if (from != gateway_ || fromPort != port_) continue;
    if (take(buffer, static_cast<std::size_t>(got))) return true;
  }
}

}  // namespace nubrik::platform
