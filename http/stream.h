// The one seam between a connection and its bytes: a plain socket, or TLS
// over it. Everything above (reading the request, the header, file bodies,
// their pacing and counting, the access log) is the same for both.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_system.h"
#include "platform/socket.h"
#include "tls/tls_server.h"

namespace nubrik::http {

class Stream {
 public:
  virtual ~Stream() = default;
  // As platform::Receive, platform::SendAll and platform::SendFileRange.
  virtual std::int64_t Receive(char* buffer, std::size_t size, int timeoutMs) = 0;
  virtual bool SendAll(const char* data, std::size_t size, int stallTimeoutMs,
                       bool moreFollows = false) = 0;
  virtual std::int64_t SendFileRange(platform::InputFile& file, std::uint64_t offset,
                                     std::uint64_t count, int stallTimeoutMs,
                                     std::atomic<std::uint64_t>* sentSoFar) = 0;
  // Ends the sending direction: the client sees the end of the data.
  virtual void ShutdownSend() = 0;
  virtual bool Secure() const = 0;
};

// Plain HTTP: the socket's own calls (sendfile for file bodies on Linux).
class PlainStream final : public Stream {
 public:
  explicit PlainStream(platform::SocketHandle socket) : socket_(socket) {}
  std::int64_t Receive(char* buffer, std::size_t size, int timeoutMs) override {
    return platform::Receive(socket_, buffer, size, timeoutMs);
  }
  bool SendAll(const char* data, std::size_t size, int stallTimeoutMs, bool moreFollows) override {
    return platform::SendAll(socket_, data, size, stallTimeoutMs, moreFollows);
  }
  std::int64_t SendFileRange(platform::InputFile& file, std::uint64_t offset, std::uint64_t count,
                             int stallTimeoutMs, std::atomic<std::uint64_t>* sentSoFar) override {
    return platform::SendFileRange(socket_, file, offset, count, stallTimeoutMs, sentSoFar);
  }
  void ShutdownSend() override { platform::ShutdownSend(socket_); }
  bool Secure() const override { return false; }

 private:
  platform::SocketHandle socket_;
};

// HTTPS: the session's calls. A file body is read and encrypted in pieces,
// or sent with sendfile where the system encrypts (kernel TLS).
class TlsStream final : public Stream {
 public:
  explicit TlsStream(std::unique_ptr<tls::ServerSession> session) : session_(std::move(session)) {}
  std::int64_t Receive(char* buffer, std::size_t size, int timeoutMs) override {
    return session_->Read(buffer, size, timeoutMs);
  }
  // Each write is a record of its own; there is nothing to hold back.
  bool SendAll(const char* data, std::size_t size, int stallTimeoutMs, bool) override {
    return session_->WriteAll(data, size, stallTimeoutMs);
  }
  std::int64_t SendFileRange(platform::InputFile& file, std::uint64_t offset, std::uint64_t count,
                             int stallTimeoutMs, std::atomic<std::uint64_t>* sentSoFar) override {
    return session_->WriteFileRange(file, offset, count, stallTimeoutMs, sentSoFar);
  }
  void ShutdownSend() override { session_->ShutdownSend(); }
  bool Secure() const override { return true; }

 private:
  std::unique_ptr<tls::ServerSession> session_;
};

}  // namespace nubrik::http
