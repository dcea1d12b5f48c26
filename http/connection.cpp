#include "http/connection.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "http/document_path.h"
#include "http/request_reader.h"
#include "http/response_writer.h"

namespace nubrik::http {
namespace {

class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(Stream& stream) : stream_(stream) {}
  std::int64_t Read(char* buffer, std::size_t size, int timeoutMs) override {
    return stream_.Receive(buffer, size, timeoutMs);
  }

 private:
  Stream& stream_;
};

// A body above this size keeps its thread for as long as the disk and the
// client take, even where no send ever has to wait (a disk slower than the
// network): it counts as a wait, so that other threads go on accepting.
// A smaller one fits in the system's send buffer.
constexpr std::uint64_t kLongSendBytes = 64 * 1024;

// How often a body handed over whole asks whether the client has all of it:
// soon at first, since on a fast line it often has, then every so often.
constexpr int kFirstDeliveryCheckMs = 5;
constexpr int kDeliveryCheckMs = 100;

bool IsAnsweredMethod(const std::string& method) {
  return method == "GET" || method == "POST" || method == "HEAD";
}

// Turns `response` into a 503 without a body: whatever the handler had set
// for the answer it could not send goes.
void MakeUnavailable(ResponseInfo& response) {
  response.SetStatusCode(503);
  response.ContentType.clear();
  response.ContentLength = 0;
  response.ContentRange.clear();
  response.AcceptRanges.clear();
  response.LastModified.clear();
  response.ETag.clear();
  response.Location.clear();
  response.BodyText = SharedText();
}

}  // namespace

void Connection::Serve(const CommandHandler& onCommandGet) {
  try {
    Request request;
    if (!ChooseStream()) {
      FinishGracefully();
      return;
    }
    StreamSource source(*stream_);
    if (ReadRequest(source, limits_, &request) && IsAnsweredMethod(request.method)) {
      RequestInfo info{peer_,
                       std::move(request.method),
                       DocumentPath(request.target),
                       std::move(request.range),
                       std::move(request.ifRange),
                       stream_->Secure(),
                       std::move(request.target)};
      Answer(info, onCommandGet);
    }
  } catch (...) {
    // Out of memory while reading: this connection ends, the server goes on.
  }
  FinishGracefully();
}

bool Connection::ChooseStream() {
  if (tls_ == nullptr) return true;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits_.headDeadlineMs);
  char first = 0;
  const std::int64_t got = platform::Peek(socket_, &first, 1, limits_.headDeadlineMs);
  // Silent for the whole head deadline: nothing is read any more, as with a
  // plain request that does not come.
  if (got < 0) return false;
  // The client's end: the plain reading finds that out.
  if (got == 0) return true;
  if (static_cast<unsigned char>(first) != tls::kHandshakeRecord) return true;
  // The handshake gets what is left of the head deadline, as a request
  // head would: a client that stalls in it holds the thread no longer.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  std::unique_ptr<tls::ServerSession> session =
      tls::ServerSession::Accept(*tls_, socket_, static_cast<int>(std::max<long long>(left, 0)));
  if (!session) return false;
  // A CA's check over "acme-tls/1" ends with the handshake: no HTTP
  // follows on it.
  if (session->Alpn() == tls::kAcmeTlsProtocol) {
    session->ShutdownSend();
    return false;
  }
  secure_ = std::make_unique<TlsStream>(std::move(session));
  stream_ = secure_.get();
  return true;
}

void Connection::Answer(const RequestInfo& request, const CommandHandler& onCommandGet) {
  ResponseInfo response(*this, request.Method == "HEAD");
  std::string failure;
  bool unavailable = false;
  try {
    if (onCommandGet) onCommandGet(request, response);
    unlogged_ = response.Unlogged;
    if (!response.HeaderSent()) SendResponse(response);
    return;
  } catch (const NetworkError&) {
    return;
  } catch (const UnavailableError&) {
    unavailable = true;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
  }
  // Once the header is out, a failure can only end the connection.
  if (response.HeaderSent()) return;
  if (unavailable) {
    MakeUnavailable(response);
  } else {
    response.SetStatusCode(500);
    response.ContentLength = static_cast<std::int64_t>(failure.size());
    response.BodyText = std::move(failure);
  }
  try {
    SendResponse(response);
  } catch (const NetworkError&) {
  }
}

void Connection::AnswerUnavailable() {
  try {
    // What has arrived of the request is read first (without waiting):
    // closing with unread input would make the system send a reset, which
    // can destroy the answer before the client has read it.
    char discard[4096];
    // A TLS client cannot read a plain answer; it is closed unanswered.
    if (tls_ != nullptr && platform::Peek(socket_, discard, 1, 0) == 1 &&
        static_cast<unsigned char>(discard[0]) == tls::kHandshakeRecord) {
      platform::ShutdownSend(socket_);
      return;
    }
    for (int i = 0; i < 16; ++i) {
      if (platform::Receive(socket_, discard, sizeof discard, 0) <= 0) break;
    }
    ResponseInfo response(*this, false);
    MakeUnavailable(response);
    const std::string header = FormatHeader(response);
    // A new connection's send buffer is empty: the header leaves at once or
    // not at all.
    platform::SendAll(socket_, header.data(), header.size(), 0);
  } catch (...) {
    // Out of memory for the header: the connection is closed unanswered.
  }
  platform::ShutdownSend(socket_);
}

void Connection::SendResponse(ResponseInfo& response) {
  // Sent from the shared text itself, however long the send lasts.
  const std::string& body = response.BodyText.Text();
  if (!response.ContentLength && !body.empty()) {
    response.ContentLength = static_cast<std::int64_t>(body.size());
  }
  const bool bodyFollows = !body.empty() && !response.headOnly_;
  if (bodyFollows) EnsureBodyCanBeSent(body.size(), false);
  SendHeader(response, bodyFollows);
  if (bodyFollows && !stream_->SendAll(body.data(), body.size(), limits_.idleTimeoutMs)) {
    throw NetworkError("connection lost while sending");
  }
}

void Connection::SendHeader(ResponseInfo& response, bool bodyFollows) {
  std::string header = FormatHeader(response);
  response.headerSent_ = true;
  // With a body to follow, the header waits for it, so a small answer leaves
  // in one segment.
  if (!stream_->SendAll(header.data(), header.size(), limits_.idleTimeoutMs, bodyFollows)) {
    throw NetworkError("connection lost while sending");
  }
}

void Connection::EnsureBodyCanBeSent(std::uint64_t count, bool fileBody) {
  // A paced body waits for its turn, however small it is.
  const bool mayWait = count > kLongSendBytes || (fileBody && limiter_ != nullptr);
  if (mayWait && !platform::MayWait()) {
    throw UnavailableError("no thread left to accept new connections");
  }
}

void Connection::SendFileBody(platform::InputFile& file, std::uint64_t first, std::uint64_t count,
                              std::string key) {
  transfer_.Begin(std::move(key), count);
  // A failure that ends the body early marks it cut.
  struct CutUnlessEnded {
    LiveTransfer& transfer;
    ~CutUnlessEnded() { transfer.End(false); }
  } cutUnlessEnded{transfer_};
  // Without limits the back end sends in pieces of its own and measures the
  // stall limit on each, so the whole range is one call here.
  const std::int64_t sent = limiter_
                                ? SendPaced(file, first, count)
                                : stream_->SendFileRange(file, first, count, limits_.idleTimeoutMs,
                                                         &transfer_.SentCounter());
  if (sent < 0) throw NetworkError("connection lost while sending");
  // The length is promised in the header; a file that shrank cannot keep it.
  if (static_cast<std::uint64_t>(sent) != count) throw NetworkError("file ended early");
  // A body that fits in the system's buffers ends as it is handed over; so
  // does one sent where the system cannot tell what the client has.
  const bool mayWait = count > kLongSendBytes || limiter_ != nullptr;
  transfer_.End(!mayWait || AwaitDelivery());
}

bool Connection::AwaitDelivery() {
  using Clock = std::chrono::steady_clock;
  std::optional<std::uint64_t> waiting = platform::UnacknowledgedBytes(socket_);
  if (!waiting) return true;
  auto lastProgress = Clock::now();
  int pauseMs = kFirstDeliveryCheckMs;
  while (*waiting > 0) {
    // Ends at once when the connection is cut or breaks; what the client
    // has acknowledged by then decides.
    if (!platform::Pause(socket_, pauseMs)) {
      waiting = platform::UnacknowledgedBytes(socket_);
      return waiting && *waiting == 0;
    }
    const std::optional<std::uint64_t> now = platform::UnacknowledgedBytes(socket_);
    if (!now) return false;
    if (*now < *waiting) {
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress >= std::chrono::milliseconds(limits_.idleTimeoutMs)) {
      return false;  // a client that stopped taking anything, as a stalled send
    }
    waiting = now;
    pauseMs = std::min(2 * pauseMs, kDeliveryCheckMs);
  }
  return true;
}

std::int64_t Connection::SendPaced(platform::InputFile& file, std::uint64_t first,
                                   std::uint64_t count) {
  RateLimiter::Share share = limiter_->Join(group_);
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t piece = std::min(count - done, share.PieceBytes());
    share.Reserve(piece);
    // The wait ends at once when the connection is cut.
    for (int pause; (pause = share.PauseMilliseconds()) > 0;) {
      if (!platform::Pause(socket_, pause)) {
        throw NetworkError("connection cut while waiting to send");
      }
    }
    const std::uint64_t before = transfer_.Sent();
    std::int64_t sent = stream_->SendFileRange(file, first + done, piece, limits_.idleTimeoutMs,
                                               &transfer_.SentCounter());
    // What the system took counts even when the connection failed midway;
    // the rest of the piece goes back with the share.
    share.Sent(transfer_.Sent() - before);
    if (sent < 0) throw NetworkError("connection lost while sending");
    done += static_cast<std::uint64_t>(sent);
    if (static_cast<std::uint64_t>(sent) != piece) break;  // the file ended early
  }
  return static_cast<std::int64_t>(done);
}

void Connection::FinishGracefully() {
  stream_->ShutdownSend();
  char discard[4096];
  // Nothing unread, or the client's end already in: it sent just its
  // request, so closing now sends no reset. Waiting for its end in every
  // case would cost each connection one more wake-up.
  if (platform::Receive(socket_, discard, sizeof discard, 0) <= 0) return;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits_.lingerMs);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    if (platform::Receive(socket_, discard, sizeof discard, static_cast<int>(left)) <= 0) return;
  }
}

}  // namespace nubrik::http
