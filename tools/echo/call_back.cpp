#include "tools/echo/call_back.h"

#include <chrono>

#include "client/http_client_response.h"
#include "platform/socket.h"
#include "reach/reach_probe.h"

namespace nubrik::echo {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Closes the connection back however the check ends.
struct Connection {
  platform::SocketHandle socket = platform::kNoSocket;
  ~Connection() { platform::Close(socket); }
};

}  // namespace

ReachReport CallBack(const std::string& peer, const EchoRequest& request, int timeLimitMs) {
  const bool v6 = peer.find(':') != std::string::npos;
  ReachReport report;
  report.Where = (v6 ? "[" + peer + "]" : peer) + ":" + std::to_string(request.port);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);

  Connection back;
  std::string error;
  back.socket = platform::Connect(v6 ? platform::IpFamily::kV6 : platform::IpFamily::kV4, peer,
                                  request.port, timeLimitMs, &error);
  if (back.socket == platform::kNoSocket) {
    // A refusal, a reset or an unreachable network ends the attempt at once;
    // a router that drops the connection lets it run to the limit.
    report.Outcome = error == platform::kConnectTimedOut ? CallBackOutcome::kTimedOut
                                                         : CallBackOutcome::kRefused;
    return report;
  }

  const std::string probe = "GET " + std::string(kReachProbePath) + request.nonce +
                            " HTTP/1.1\r\n"
                            "Host: " +
                            report.Where +
                            "\r\n"
                            "User-Agent: nubrik-echo\r\n"
                            "Connection: close\r\n"
                            "\r\n";
  report.Outcome = CallBackOutcome::kTimedOut;
  if (!platform::SendAll(back.socket, probe.data(), probe.size(), MillisecondsLeft(deadline))) {
    return report;
  }

  ResponseReader reader;
  std::size_t received = 0;
  char buffer[1024];
  try {
    while (!reader.Done()) {
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return report;
      const std::int64_t got = platform::Receive(back.socket, buffer, sizeof buffer, left);
      // The limit, or a reset: without a byte that is no answer at all; after
      // some it is a broken one, which the program never sends.
      if (got < 0 && received > 0) throw HttpClientError("answer cut off");
      if (got < 0) return report;
      if (got == 0) {
        reader.FinishAtClose();
        continue;
      }
      received += static_cast<std::size_t>(got);
      // Whatever answers with more than this is not the program.
      if (received > kMaxCallBackBytes) throw HttpClientError("answer too long");
      reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  } catch (const HttpClientError&) {
    report.Outcome = CallBackOutcome::kOtherAnswer;
    report.Status = reader.Status();
    return report;
  }
  const bool expected = reader.Status() == 200 && reader.Body() == request.answer;
  report.Outcome = expected ? CallBackOutcome::kAnswered : CallBackOutcome::kOtherAnswer;
  report.Status = expected ? 0 : reader.Status();
  return report;
}

}  // namespace nubrik::echo
