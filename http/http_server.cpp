#include "http/http_server.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/address_gate.h"
#include "common/address_group.h"
#include "http/connection.h"
#include "http/listener.h"
#include "http/worker_pool.h"
#include "platform/descriptors.h"
#include "platform/socket.h"

namespace nubrik::http {
namespace {

// Descriptors that the program holds besides connections and the accepting
// threads' share: standard streams, listening sockets, the log's pipes, the
// single-instance lock, the settings file while it is read.
constexpr std::size_t kOwnDescriptors = 32;

// How many connections may be open at once before a new one is answered 503:
// each may hold two descriptors (its socket and the file it sends), so that
// opening a file never fails for want of one.
std::size_t ConnectionBudget(std::size_t descriptorLimit, std::size_t listeners) {
  // No limit (Windows): none here either.
  if (descriptorLimit == std::numeric_limits<std::size_t>::max()) return descriptorLimit;
  const std::size_t accepting =
      std::max(descriptorLimit / WorkerPool::kIdleShareOfDescriptors,
               static_cast<std::size_t>(WorkerPool::kSpareWaiting) * listeners);
  const std::size_t reserved = accepting + kOwnDescriptors;
  return descriptorLimit > reserved + 2 ? (descriptorLimit - reserved) / 2 : 1;
}

}  // namespace

class HttpServer::Impl {
 public:
  ~Impl() { Deactivate(); }

  void Activate();
  void Deactivate();
  std::vector<Transfer> Transfers();
  bool Cut(std::uint64_t id);

  std::uint16_t defaultPort = 80;
  CommandHandler onCommandGet;
  DisconnectHandler onDisconnect;
  ServerLimits limits;
  RateLimits rateLimits;
  // Replaced while serving (SetTls); each connection takes its own
  // reference under the lock when it starts.
  std::shared_ptr<const tls::ServerContext> tls;
  std::mutex tlsMutex;
  std::atomic<std::chrono::milliseconds> endedKept{kEndedTransfersKept};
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
  // Only while a limit is set; then every file body is paced.
  std::unique_ptr<RateLimiter> limiter_;
  // Open connections per address group and in all, against the limit per
  // address and the descriptors' budget; made anew at each activation.
  std::optional<AddressGate> gate_;

  std::vector<platform::SocketHandle> listeners_;
  WorkerPool pool_;

  // Guards the list of open connections, which deactivation cuts, and the
  // bodies kept for a moment after their connection has gone.
  std::mutex mutex_;
  Connection* open_ = nullptr;
  bool stopping_ = false;
  std::uint64_t lastId_ = 0;
  std::deque<Transfer> ended_;
};

namespace {

constexpr std::size_t kMaxEndedKept = 1024;

// What the client has of a body: what was handed to the system less what
// the system still holds unacknowledged (megabytes on a fast line). Under
// the server's lock, which keeps the socket open; the sending thread is
// never held up by it.
std::uint64_t AcknowledgedOf(Connection& connection, LiveTransfer::Stage stage) {
  LiveTransfer& live = connection.Transfer();
  // Counted before the system's queue is read: bytes handed over meanwhile
  // are in the queue but not yet in the count, so the figure can fall short
  // for a moment, never run ahead.
  const std::uint64_t handed = live.Sent();
  if (stage == LiveTransfer::kWhole) return handed;
  const std::optional<std::uint64_t> waiting = platform::UnacknowledgedBytes(connection.Socket());
  if (waiting) {
    // The header's bytes go first: while any of them wait, so does the body.
    const std::uint64_t now = handed - std::min(handed, *waiting);
    live.acknowledged = std::max(live.acknowledged.value_or(0), now);
  }
  return live.acknowledged.value_or(handed);
}

// The copy a reader gets of a body that has begun.
Transfer CopyOf(Connection& connection, LiveTransfer::Stage stage) {
  const LiveTransfer& live = connection.Transfer();
  Transfer copy;
  copy.Id = connection.id;
  copy.PeerAddress = connection.Peer();
  copy.Key = live.Key();
  copy.Sent = AcknowledgedOf(connection, stage);
  copy.Length = live.Length();
  copy.Started = live.Started();
  if (stage != LiveTransfer::kSending) {
    copy.Ended = live.Ended();
    copy.End = stage == LiveTransfer::kWhole ? TransferEnd::kWhole : TransferEnd::kCut;
  }
  return copy;
}

}  // namespace

void HttpServer::Impl::Activate() {
  listeners_ = OpenListeners(defaultPort);
  boundPort = platform::LocalPort(listeners_[0]);
  boundPortV6 = listeners_.size() > 1 ? platform::LocalPort(listeners_[1]) : 0;
  activeLimits_ = limits;
  activeOnCommandGet_ = onCommandGet;
  activeOnDisconnect_ = onDisconnect;
  limiter_ = rateLimits.Any() ? std::make_unique<RateLimiter>(rateLimits) : nullptr;
  gate_.emplace(static_cast<std::size_t>(std::max(0, activeLimits_.maxConnectionsPerAddress)),
                ConnectionBudget(platform::DescriptorLimit(), listeners_.size()));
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
  limiter_.reset();
  for (platform::SocketHandle listener : listeners_) platform::Close(listener);
  listeners_.clear();
  boundPort = boundPortV6 = 0;
  active = false;
}

void HttpServer::Impl::RunConnection(platform::SocketHandle socket, std::string peer) {
  std::string group;
  AddressGate::Entry entry;
  try {
    group = AddressGroupOf(peer);
    entry = gate_->Enter(group);
  } catch (...) {
    platform::Close(socket);  // out of memory for its count: not taken on
    return;
  }
  std::shared_ptr<const tls::ServerContext> certificate;
  {
    std::lock_guard<std::mutex> lock(tlsMutex);
    certificate = tls;
  }
  Connection connection(socket, std::move(peer), std::move(group), activeLimits_, limiter_.get(),
                        certificate.get());
  switch (entry) {
    case AddressGate::Entry::kIn: {
      std::lock_guard<std::mutex> lock(mutex_);
      connection.id = ++lastId_;
      connection.next = open_;
      if (open_ != nullptr) open_->previous = &connection;
      open_ = &connection;
      // Accepted while deactivation sweeps: cut at once like the others.
      if (stopping_) platform::Abort(socket);
    }
      connection.Serve(activeOnCommandGet_);
      Finish(connection);
      return;
    case AddressGate::Entry::kAddressFull:
      // One address must not take every thread and descriptor: closed before
      // anything is spent on it, and without a log line, which a client that
      // keeps trying would otherwise flood.
      platform::Close(socket);
      return;
    case AddressGate::Entry::kAllFull:
      // Too many addresses at once: better a quick refusal than an answer
      // that fails for want of a descriptor to open the file.
      connection.AnswerUnavailable();
      platform::Close(socket);
      return;
  }
}

void HttpServer::Impl::Finish(Connection& connection) {
  {
    // Off the list before the socket is released, so deactivation never cuts
    // a descriptor that the system has handed to someone else.
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection.previous != nullptr) connection.previous->next = connection.next;
    if (connection.next != nullptr) connection.next->previous = connection.previous;
    if (open_ == &connection) open_ = connection.next;
    // A body that someone has seen running stays listed a moment longer,
    // with how it ended; an answer that nobody watched leaves nothing.
    const LiveTransfer::Stage stage = connection.Transfer().CurrentStage();
    if (connection.Transfer().listed && stage != LiveTransfer::kNone) {
      try {
        // Readers drop the old ones; this bounds what a reader that stopped
        // reading leaves behind.
        if (ended_.size() >= kMaxEndedKept) ended_.pop_front();
        ended_.push_back(CopyOf(connection, stage));
      } catch (...) {
        // Out of memory: the body just leaves the list.
      }
    }
  }
  gate_->Leave(connection.Group());
  platform::Close(connection.Socket());
  try {
    if (activeOnDisconnect_) activeOnDisconnect_({connection.Peer(), connection.Unlogged()});
  } catch (...) {
    // A failing disconnect handler (out of memory for its log line
    // included) ends nothing but this connection, which has ended already.
  }
}

std::vector<Transfer> HttpServer::Impl::Transfers() {
  const auto now = std::chrono::steady_clock::now();
  const auto kept = endedKept.load(std::memory_order_relaxed);
  const auto stillShown = [&](const Transfer& transfer) {
    return transfer.End == TransferEnd::kRunning || now - transfer.Ended <= kept;
  };
  std::vector<Transfer> transfers;
  std::lock_guard<std::mutex> lock(mutex_);
  while (!ended_.empty() && !stillShown(ended_.front())) ended_.pop_front();
  for (const Transfer& transfer : ended_) {
    if (stillShown(transfer)) transfers.push_back(transfer);
  }
  for (Connection* connection = open_; connection != nullptr; connection = connection->next) {
    const LiveTransfer::Stage stage = connection->Transfer().CurrentStage();
    if (stage == LiveTransfer::kNone) continue;
    Transfer copy = CopyOf(*connection, stage);
    if (!stillShown(copy)) continue;
    connection->Transfer().listed = true;
    transfers.push_back(std::move(copy));
  }
  std::sort(transfers.begin(), transfers.end(),
            [](const Transfer& a, const Transfer& b) { return a.Id < b.Id; });
  return transfers;
}

bool HttpServer::Impl::Cut(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Connection* connection = open_; connection != nullptr; connection = connection->next) {
    if (connection->id != id) continue;
    if (connection->Transfer().CurrentStage() != LiveTransfer::kSending) return false;
    // As deactivation does: the thread's send or wait fails at once, and
    // the body ends cut.
    platform::Abort(connection->Socket());
    return true;
  }
  return false;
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
void HttpServer::SetRateLimits(const RateLimits& limits) { impl_->rateLimits = limits; }
void HttpServer::SetTls(std::shared_ptr<const tls::ServerContext> context) {
  std::lock_guard<std::mutex> lock(impl_->tlsMutex);
  impl_->tls = std::move(context);
}
void HttpServer::SetEndedTransfersKept(std::chrono::milliseconds kept) {
  impl_->endedKept.store(kept, std::memory_order_relaxed);
}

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

std::vector<Transfer> HttpServer::Transfers() { return impl_->Transfers(); }
bool HttpServer::Cut(std::uint64_t id) { return impl_->Cut(id); }

}  // namespace nubrik::http
