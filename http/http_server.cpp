#include "http/http_server.h"

#include <memory>
#include <mutex>
#include <vector>

#include "http/connection.h"
#include "http/listener.h"
#include "http/worker_pool.h"

namespace nubrik::http {

class HttpServer::Impl {
 public:
  ~Impl() { Deactivate(); }

  void Activate();
  void Deactivate();

  std::uint16_t defaultPort = 80;
  CommandHandler onCommandGet;
  DisconnectHandler onDisconnect;
  ServerLimits limits;
  bool active = false;
  std::uint16_t boundPort = 0;
  std::uint16_t boundPortV6 = 0;

 private:
  // On the thread that accepted the connection.
  void RunConnection(platform::SocketHandle socket, std::string peer);
  // Releases the socket and reports the closing.
  void Finish(Connection& connection);

  // Copies taken at activation, read by connection threads while active.
  ServerLimits activeLimits_;
  CommandHandler activeOnCommandGet_;
  DisconnectHandler activeOnDisconnect_;

  std::vector<platform::SocketHandle> listeners_;
  WorkerPool pool_;

  // Guards the list of open connections, which deactivation cuts.
  std::mutex mutex_;
  Connection* open_ = nullptr;
  bool stopping_ = false;
};

void HttpServer::Impl::Activate() {
  listeners_ = OpenListeners(defaultPort);
  boundPort = platform::LocalPort(listeners_[0]);
  boundPortV6 = listeners_.size() > 1 ? platform::LocalPort(listeners_[1]) : 0;
  activeLimits_ = limits;
  activeOnCommandGet_ = onCommandGet;
  activeOnDisconnect_ = onDisconnect;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  active = true;
  bool started = pool_.Start(listeners_, [this](platform::SocketHandle socket, std::string peer) {
    RunConnection(socket, std::move(peer));
  });
  if (!started) {
    Deactivate();
    throw ActivationError("Could not start the server's threads.");
  }
}

void HttpServer::Impl::Deactivate() {
  if (!active) return;
  pool_.StopAccepting();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Connection* connection = open_; connection != nullptr; connection = connection->next) {
      platform::Abort(connection->Socket());
    }
  }
  // Every accepting thread and connection ends now; wait for all of them,
  // disconnect handlers included.
  pool_.Stop();
  for (platform::SocketHandle listener : listeners_) platform::Close(listener);
  listeners_.clear();
  boundPort = boundPortV6 = 0;
  active = false;
}

void HttpServer::Impl::RunConnection(platform::SocketHandle socket, std::string peer) {
  Connection connection(socket, std::move(peer), activeLimits_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection.next = open_;
    if (open_ != nullptr) open_->previous = &connection;
    open_ = &connection;
    // Accepted while deactivation sweeps: cut at once like the others.
    if (stopping_) platform::Abort(socket);
  }
  connection.Serve(activeOnCommandGet_);
  Finish(connection);
}

void HttpServer::Impl::Finish(Connection& connection) {
  {
    // Off the list before the socket is released, so deactivation never cuts
    // a descriptor that the system has handed to someone else.
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection.previous != nullptr) connection.previous->next = connection.next;
    if (connection.next != nullptr) connection.next->previous = connection.previous;
    if (open_ == &connection) open_ = connection.next;
  }
  platform::Close(connection.Socket());
  try {
    if (activeOnDisconnect_) activeOnDisconnect_(connection.Peer());
  } catch (...) {
    // A failing disconnect handler (out of memory for its log line
    // included) ends nothing but this connection, which has ended already.
  }
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}
HttpServer::~HttpServer() = default;

void HttpServer::SetDefaultPort(std::uint16_t port) { impl_->defaultPort = port; }
void HttpServer::SetOnCommandGet(CommandHandler handler) {
  impl_->onCommandGet = std::move(handler);
}
void HttpServer::SetOnDisconnect(DisconnectHandler handler) {
  impl_->onDisconnect = std::move(handler);
}
void HttpServer::SetLimits(const ServerLimits& limits) { impl_->limits = limits; }
const ServerLimits& HttpServer::Limits() const { return impl_->limits; }

void HttpServer::SetActive(bool active) {
  if (active == impl_->active) return;
  if (active) {
    impl_->Activate();
  } else {
    impl_->Deactivate();
  }
}

bool HttpServer::Active() const { return impl_->active; }
std::uint16_t HttpServer::BoundPort() const { return impl_->boundPort; }
std::uint16_t HttpServer::BoundPortV6() const { return impl_->boundPortV6; }

}  // namespace nubrik::http
