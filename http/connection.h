// One accepted connection: reads its one request, calls the handler, writes
// the answer and ends the sending direction gracefully. Closing the socket and
// the disconnect report belong to the server, which also cuts connections at
// deactivation.
#pragma once

#include <cstdint>
#include <string>

#include "http/exchange.h"
#include "http/live_transfer.h"
#include "http/rate_limiter.h"
#include "http/server_limits.h"
#include "http/stream.h"
#include "platform/file_system.h"
#include "platform/socket.h"

namespace nubrik::http {

class Connection {
 public:
  // `group`: the peer's address group (AddressGroupOf), which its limits
  // count by. `limiter`: the speed limits that file bodies keep; nullptr:
  // none. `tls`: the run's certificate, when the port answers TLS beside
  // plain HTTP; nullptr: plain HTTP only.
  Connection(platform::SocketHandle socket, std::string peer, std::string group,
             const ServerLimits& limits, RateLimiter* limiter = nullptr,
             const tls::ServerContext* tls = nullptr)
      : socket_(socket),
        peer_(std::move(peer)),
        group_(std::move(group)),
        limits_(limits),
        limiter_(limiter),
        tls_(tls),
        plain_(socket) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::SocketHandle Socket() const { return socket_; }
  const std::string& Peer() const { return peer_; }
  const std::string& Group() const { return group_; }

  // The whole exchange up to, not including, closing the socket. Never throws.
  void Serve(const CommandHandler& onCommandGet);
  // Instead of Serve, when the server cannot take the connection on: a short
  // 503 without reading the request or waiting for anything, so that the
  // thread goes straight back to accepting. Never throws.
  void AnswerUnavailable();

  // For ResponseInfo. The senders throw NetworkError when the connection
  // fails.
  void SendHeader(ResponseInfo& response, bool bodyFollows);
  // `key` names the file in the transfer list.
  void SendFileBody(platform::InputFile& file, std::uint64_t first, std::uint64_t count,
                    std::string key);
  // Throws UnavailableError when a body of `count` bytes cannot be sent now.
  // `fileBody`: one that SendFileBody sends, paced while a speed limit is set.
  void EnsureBodyCanBeSent(std::uint64_t count, bool fileBody);

  // The handler marked its answer ResponseInfo::Unlogged.
  bool Unlogged() const { return unlogged_; }

  // The file body under way, for the server's transfer list.
  const LiveTransfer& Transfer() const { return transfer_; }
  LiveTransfer& Transfer() { return transfer_; }

  // The server's list of open connections, and the number it gives each.
  Connection* previous = nullptr;
  Connection* next = nullptr;
  std::uint64_t id = 0;

 private:
  void Answer(const RequestInfo& request, const CommandHandler& onCommandGet);
  void SendResponse(ResponseInfo& response);
  // Ends the sending direction. When the client has sent more than its
  // request, reads that for a moment too: closing with unread input makes
  // the system send a reset, which can destroy an answer that the client has
  // not read yet.
  void FinishGracefully();
  // A connection that begins with a TLS handshake gets a TLS stream, once
  // the handshake has succeeded within the head deadline; any other gets
  // the plain one. False: the handshake failed, or nothing came within the
  // head deadline, and nothing more is to be read.
  bool ChooseStream();
  // Sends the body in pieces, each when the limits have time for it.
  // Returns the bytes sent; throws NetworkError when the connection fails.
  std::int64_t SendPaced(platform::InputFile& file, std::uint64_t first, std::uint64_t count);
  // After a long body has been handed over whole: waits while the system
  // still holds part of it unacknowledged (megabytes on a fast line), so
  // that the list shows it running until the client has it. False when the
  // connection is cut or breaks first, or nothing moves for the idle time.
  bool AwaitDelivery();

  platform::SocketHandle socket_;
  std::string peer_;
  std::string group_;
  const ServerLimits& limits_;
  RateLimiter* limiter_;
  const tls::ServerContext* tls_;
  PlainStream plain_;
  std::unique_ptr<TlsStream> secure_;
  // The stream that every exchange goes through: plain_ or *secure_.
  Stream* stream_ = &plain_;
  LiveTransfer transfer_;
  bool unlogged_ = false;
};

}  // namespace nubrik::http
