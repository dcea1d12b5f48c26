/*
 * Fetches one URL over a fresh connection and hands the bytes to a ResponseReader until it has a
 * whole answer. Fetch does the work for any status; Get adds the demand for a 2xx without a
 * Location header. One deadline, set when Fetch starts, is shared by its steps: a later step gets
 * only the time the earlier ones left.
 */
#include "client/http_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "client/http_client_response.h"
#include "client/http_client_url.h"

namespace nubrik {
namespace {

using Clock = std::chrono::steady_clock;

// Throws instead of returning 0 or less, so callers pass on a positive limit. Less than a whole
// millisecond left counts as none.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) throw HttpClientError("time limit reached");
  return static_cast<int>(left.count());
}

}  // namespace

HttpClient::~HttpClient() { platform::Close(socket_); }

std::string HttpClient::Get(const std::string& url) {
  Answer answer = Fetch(url);
  if (answer.Status < 200 || answer.Status > 299) {
    throw HttpClientError("status " + std::to_string(answer.Status));
  }
  // A redirect is never followed, and an answer that points elsewhere is
  // not trusted to carry the address either.
  if (answer.HasLocation) throw HttpClientError("answer with a Location header");
  return std::move(answer.Body);
}

HttpClient::Answer HttpClient::Fetch(const std::string& url) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits_.totalMs);
  const HttpUrl parts = ParseHttpUrl(url, family_);

  platform::Close(socket_);
  // Cleared at once: if a later step throws before Connect returns, the destructor must not close
  // the old handle a second time.
  socket_ = platform::kNoSocket;
  std::string error;
  socket_ =
      platform::Connect(family_, parts.host, parts.port,
                        std::min(limits_.connectMs, MillisecondsLeft(deadline)), &error, source_);
  if (socket_ == platform::kNoSocket) {
    if (error.starts_with(platform::kCannotResolve)) throw HttpClientNoAddress(error);
    throw HttpClientError(error);
  }

  const std::string request = BuildGetRequest(parts);
  if (!platform::SendAll(socket_, request.data(), request.size(), MillisecondsLeft(deadline))) {
    throw HttpClientError("sending the request failed");
  }

  ResponseReader reader;
  char buffer[4096];
  while (!reader.Done()) {
    std::int64_t got =
        platform::Receive(socket_, buffer, sizeof buffer, MillisecondsLeft(deadline));
    if (got < 0) throw HttpClientError("receiving the response failed or timed out");
    if (got == 0) {
      // A close either completes the answer or throws, so the loop cannot spin on a closed
      // connection.
      reader.FinishAtClose();
    } else {
      reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }
  return Answer{reader.Status(), reader.HasLocation(), reader.Body()};
}

}  // namespace nubrik
