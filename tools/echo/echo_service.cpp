/*
 * Accepts connections on a set of listeners that share one port and gives each connection its own
 * thread, which reads one request head, answers it and closes. Listen has to succeed before Run,
 * which blocks in the accept loops, one per listener. The threads share one State, whose gates
 * count connections and checks and whose mutex guards the set of open sockets. Stop ends the
 * listening, cuts the open sockets and waits until the set is empty.
 */
#include "tools/echo/echo_service.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common/address_gate.h"
#include "common/address_group.h"
#include "platform/thread.h"
#include "reach/reach_exchange.h"
#include "tools/echo/call_back.h"
#include "tools/echo/echo_request.h"

namespace nubrik::echo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRequestHead = 8 * 1024;
// The stack asked for each connection thread. It has to hold Serve's 2 KiB buffer and, during a
// check, CallBack's 1 KiB one too; 1000 connections ask for 62.5 MiB together.
constexpr std::size_t kConnectionStack = 64 * 1024;
// The answers are a few hundred bytes: they fit in the socket's buffer, so
// sending stalls only for a peer that has stopped reading altogether.
constexpr int kSendMs = 2'000;

bool HeadComplete(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

}  // namespace

// Each connection thread has its own shared_ptr to this, so that a thread still letting go of the
// mutex at its end has a live one even if the service is already gone. The mutex guards open and
// stopping.
struct EchoService::State {
  explicit State(const EchoLimits& limits)
      : limits(limits),
        connections(limits.maxPerAddress, limits.maxConnections),
        checks(1, limits.maxChecks) {}

  const EchoLimits limits;
  AddressGate connections;
  AddressGate checks;

  std::mutex mutex;
  std::condition_variable allEnded;
  // One per connection thread: cut by Stop, which waits until it is empty.
  std::set<platform::SocketHandle> open;
  bool stopping = false;
};

EchoService::EchoService(const EchoLimits& limits) : state_(std::make_shared<State>(limits)) {}

// Run has to be back before this, since its accept loops use the service and its listeners.
EchoService::~EchoService() {
  Stop();
  for (platform::SocketHandle listener : listeners_) platform::Close(listener);
}

bool EchoService::Listen(const std::vector<std::string>& addresses, std::uint16_t port,
                         std::string* error) {
  platform::StartSockets();
  // A port that the system picked for the first address may be taken on
  // another one; a few fresh picks find one that is free on all.
  const int attempts = port == 0 && addresses.size() > 1 ? 8 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // With port 0 the first listener takes the system's pick, say 50000, and the others must bind
    // that same port. If one cannot, all are closed and the next attempt starts from 0 again.
    std::uint16_t shared = port;
    std::vector<platform::SocketHandle> made;
    for (const std::string& address : addresses) {
      platform::ListenOptions options;
      options.family = address.find(':') == std::string::npos ? platform::IpFamily::kV4
                                                              : platform::IpFamily::kV6;
      options.address = address;
      options.port = shared;
      options.reuseAddress = true;
      platform::ListenFailure failure = platform::ListenFailure::kNone;
      const platform::SocketHandle listener = platform::Listen(options, &failure);
      if (listener == platform::kNoSocket) {
        *error =
            address + " port " + std::to_string(shared) +
            (failure == platform::ListenFailure::kSetUp ? " (cannot listen)" : " (cannot bind)");
        break;
      }
      made.push_back(listener);
      shared = platform::LocalPort(listener);
    }
    if (made.size() == addresses.size()) {
      listeners_ = std::move(made);
      return true;
    }
    for (platform::SocketHandle listener : made) platform::Close(listener);
  }
  return false;
}

bool EchoService::Listen(const std::string& address, std::uint16_t port, std::string* error) {
  return Listen(std::vector<std::string>{address}, port, error);
}

std::uint16_t EchoService::Port() const {
  return listeners_.empty() ? 0 : platform::LocalPort(listeners_.front());
}

void EchoService::Run() {
  if (listeners_.empty()) return;
  std::vector<std::thread> others;
  // The calling thread takes the first listener itself. The other threads capture this, so they
  // are joined before Run returns.
  for (std::size_t i = 1; i < listeners_.size(); ++i) {
    others.emplace_back([this, listener = listeners_[i]] { Accept(listener); });
  }
  Accept(listeners_.front());
  for (std::thread& other : others) other.join();
}

void EchoService::Accept(platform::SocketHandle listener) {
  for (;;) {
    platform::SocketHandle client = platform::kNoSocket;
    std::string peer;
    switch (platform::Accept(listener, &client, &peer)) {
      case platform::AcceptResult::kAccepted: {
        // Over a cap the connection is closed at once, before it costs a
        // thread: the caller's own others, or the others' turn, come first.
        const std::string group = AddressGroupOf(peer);
        if (state_->connections.Enter(group) != AddressGate::Entry::kIn) {
          platform::Close(client);
          break;
        }
        {
          std::lock_guard<std::mutex> lock(state_->mutex);
          // Tested and entered under one lock: either Stop finds the client in the set and cuts
          // it, or this sees stopping and closes it. Otherwise a connection could slip in after
          // Stop had finished waiting.
          if (state_->stopping) {
            state_->connections.Leave(group);
            platform::Close(client);
            break;
          }
          state_->open.insert(client);
        }
        std::shared_ptr<State> state = state_;
        if (!platform::StartThread(
                [state, client, peer, group] { Serve(state, client, peer, group); },
                kConnectionStack)) {
          std::lock_guard<std::mutex> lock(state_->mutex);
          state_->open.erase(client);
          state_->connections.Leave(group);
          platform::Close(client);
        }
        break;
      }
      case platform::AcceptResult::kTryLater:
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
      case platform::AcceptResult::kStopped:
        return;
    }
  }
}

void EchoService::Stop() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->stopping) {
    state_->stopping = true;
    for (platform::SocketHandle listener : listeners_) platform::StopListening(listener);
    // Serve erases and closes under this same mutex, so a handle found here has not been closed
    // and reused for another connection.
    for (platform::SocketHandle socket : state_->open) platform::Abort(socket);
  }
  // The wait lets go of the mutex, which Serve needs to take its socket out. A running check is
  // not cut, as Abort reaches only the caller's socket, so this can last as long as the check
  // does.
  state_->allEnded.wait(lock, [this] { return state_->open.empty(); });
}

void EchoService::Serve(const std::shared_ptr<State>& state, platform::SocketHandle client,
                        const std::string& peer, const std::string& group) {
  // The whole request within one limit: a caller that sends a byte now and
  // then holds the connection no longer than one that sends nothing.
  const auto deadline = Clock::now() + std::chrono::milliseconds(state->limits.requestMs);
  std::string head;
  char buffer[2048];
  // The size is tested before each read, so the head can pass the cap by part of a buffer: 8191
  // bytes and a full read of 2048 make 10239.
  while (!HeadComplete(head) && head.size() < kMaxRequestHead) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const std::int64_t got =
        platform::Receive(client, buffer, sizeof buffer, static_cast<int>(left));
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // A head cut short by the limit is answered as far as it goes.
  if (!head.empty()) {
    const std::string answer = Answer(*state, head, peer, group);
    platform::SendAll(client, answer.data(), answer.size(), kSendMs);
    platform::ShutdownSend(client);
  }

  std::lock_guard<std::mutex> lock(state->mutex);
  state->open.erase(client);
  platform::Close(client);
  state->connections.Leave(group);
  if (state->open.empty()) state->allEnded.notify_all();
}

std::string EchoService::Answer(State& state, const std::string& head, const std::string& peer,
                                const std::string& group) {
  const EchoRequest request = ReadEchoRequest(head);
  const bool checks = state.limits.maxChecks > 0;
  switch (request.kind) {
    case EchoRequest::Kind::kAddress:
      return EchoAnswer("200 OK", peer);
    case EchoRequest::Kind::kBadReach:
      if (!checks) break;
      return EchoAnswer("400 Bad Request", "a port, a nonce and an answer are needed\n");
    case EchoRequest::Kind::kReach: {
      if (!checks) break;
      switch (state.checks.Enter(group)) {
        case AddressGate::Entry::kIn:
          // Leaves only the inner switch and goes on to the check. The other two cases return
          // without Leave because they took no place.
          break;
        case AddressGate::Entry::kAddressFull:
          return EchoAnswer("429 Too Many Requests", "a check from your address is running\n");
        case AddressGate::Entry::kAllFull:
          return EchoAnswer("503 Service Unavailable", "too many checks are running\n");
      }
      // The gate counts by group, but the connection goes back to peer, the exact address that
      // called.
      const ReachReport report = CallBack(peer, request, state.limits.callBackMs);
      state.checks.Leave(group);
      return EchoAnswer("200 OK", FormatReachReport(report));
    }
    case EchoRequest::Kind::kNotFound:
      break;
  }
  return EchoAnswer("404 Not Found", "Not Found\n");
}

}  // namespace nubrik::echo
