// The HTTP server: listens on every address, gives each connection a thread
// of its own, reads one request, calls the handler, writes the response,
// closes the connection and reports the closing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "http/exchange.h"
#include "http/rate_limiter.h"
#include "http/server_limits.h"
#include "tls/tls_server.h"
#include "transfers/transfer_list.h"

namespace nubrik::http {

// Activation failed; the text is what the user is shown.
class ActivationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system refused the port for want of rights (a port under 1024 for an
// ordinary user on Linux, "access denied" on Windows), which is no port in
// use: the front end says which port, and how to choose another.
class PortDeniedError : public ActivationError {
 public:
  explicit PortDeniedError(std::uint16_t port)
      : ActivationError("Could not bind socket. Access to the port was denied."), port_(port) {}
  std::uint16_t Port() const { return port_; }

 private:
  std::uint16_t port_;
};

// It keeps the list of the file bodies it sends (TransferList): each
// connection's thread writes its own without a lock, readers copy them.
class HttpServer final : public TransferList {
 public:
  // How long a body that a reader has listed while it ran stays listed
  // after its end, so that whoever shows it can show how it ended.
  static constexpr std::chrono::milliseconds kEndedTransfersKept{5000};

  HttpServer();
  ~HttpServer();  // deactivates
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void SetDefaultPort(std::uint16_t port);
  // Set before activation; they run on connection threads.
  void SetOnCommandGet(CommandHandler handler);
  void SetOnDisconnect(DisconnectHandler handler);
  // Set before activation (see server_limits.h).
  void SetLimits(const ServerLimits& limits);
  const ServerLimits& Limits() const;
  // Set before activation: the speed limits of file bodies (none by default).
  void SetRateLimits(const RateLimits& limits);
  // At any time: the certificate with which the port answers TLS beside
  // plain HTTP (a connection that begins with a TLS handshake is served
  // over TLS); nullptr, as at first: plain HTTP only. While serving, a new
  // one reaches the connections accepted after the call; those under way
  // keep the one they began with.
  void SetTls(std::shared_ptr<const tls::ServerContext> context);
  // For tests, at any time: how long ended bodies stay listed
  // (kEndedTransfersKept).
  void SetEndedTransfersKept(std::chrono::milliseconds kept);

  // true: activation (throws ActivationError); false: deactivation, which
  // cuts transfers and returns once every connection thread has ended.
  void SetActive(bool active);
  bool Active() const;

  // The port the IPv4 socket is bound to (useful with DefaultPort 0), and
  // that of the IPv6 socket (0 without one); 0 while inactive. With
  // DefaultPort 0 each socket gets a port of its own.
  std::uint16_t BoundPort() const;
  std::uint16_t BoundPortV6() const;

  // TransferList. Reading costs the connections nothing but a moment of the
  // lock they take when they start and end.
  std::vector<Transfer> Transfers() override;
  bool Cut(std::uint64_t id) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nubrik::http
