#include "http/worker_pool.h"

#include <algorithm>
#include <atomic>

#include "http/listener.h"
#include "platform/descriptors.h"
#include "platform/thread.h"

namespace nubrik::http {

// One listening socket and the threads waiting in Accept on it: counted
// from the moment a thread is started for it or comes back to it, until it
// takes a connection or ends.
struct WorkerPool::Door {
  platform::SocketHandle listener = platform::kNoSocket;
  std::atomic<int> waiting{0};
};

struct WorkerPool::State {
  ConnectionHandler handler;
  std::vector<std::unique_ptr<Door>> doors;
  int maxIdlePerDoor = kMaxIdlePerListener;
  std::atomic<bool> stopping{false};
  // Only touched when a thread starts or ends, never per connection.
  std::mutex mutex;
  std::condition_variable allEnded;
  std::size_t threads = 0;
};

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Start(const std::vector<platform::SocketHandle>& listeners,
                       ConnectionHandler handler) {
  state_ = std::make_shared<State>();
  state_->handler = std::move(handler);
  if (!listeners.empty()) {
    std::size_t share = platform::DescriptorLimit() / kIdleShareOfDescriptors / listeners.size();
    state_->maxIdlePerDoor = static_cast<int>(std::clamp<std::size_t>(
        share, kSpareWaiting, static_cast<std::size_t>(kMaxIdlePerListener)));
  }
  for (platform::SocketHandle listener : listeners) {
    auto door = std::make_unique<Door>();
    door->listener = listener;
    state_->doors.push_back(std::move(door));
  }
  for (const auto& door : state_->doors) {
    if (!StartWorker(state_, door.get())) return false;
  }
  return true;
}

bool WorkerPool::StartWorker(const std::shared_ptr<State>& state, Door* door) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->threads;
  }
  door->waiting.fetch_add(1, std::memory_order_relaxed);
  bool started = false;
  try {
    // The thread shares the state, so its last notification never touches
    // freed memory even when the pool is destroyed right after.
    started = platform::StartThread([state, door] { WorkerLoop(state, door); }, kStackBytes);
  } catch (...) {
    // Out of memory for the thread's closure: like a thread the system refused.
  }
  if (!started) {
    door->waiting.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (--state->threads == 0) state->allEnded.notify_all();
  }
  return started;
}

bool WorkerPool::AcceptOne(Door* door, platform::SocketHandle* client, std::string* peer) {
  try {
    return platform::Accept(door->listener, client, peer) == platform::AcceptResult::kAccepted;
  } catch (...) {
    return false;  // out of memory for the peer's address: the connection is lost
  }
}

void WorkerPool::WorkerLoop(const std::shared_ptr<State>& state, Door* door) {
  for (;;) {
    platform::SocketHandle client = platform::kNoSocket;
    std::string peer;
    if (!AcceptOne(door, &client, &peer)) {
      // Only deactivation ends accepting; whatever else failed (the thread
      // still counts as waiting) is tried again after a pause, which also
      // keeps a failure that repeats from spinning.
      if (state->stopping.load(std::memory_order_acquire)) break;
      BackOffAfterAcceptFailure();
      continue;
    }
    bool serve = true;
    int left = door->waiting.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0 && !StartWorker(state, door)) {
      // Nobody else waits on this socket and no thread can be started to:
      // this one goes on accepting and the connection it took ends
      // unanswered.
      door->waiting.fetch_add(1, std::memory_order_relaxed);
      serve = false;
    } else if (left < kSpareWaiting) {
      // A few spare waiters keep a burst from waiting on thread creation
      // with the short listen queue full, where the system drops
      // connection attempts and clients retry only after a second.
      StartWorker(state, door);
    }
    try {
      state->handler(client, std::move(peer), serve);
    } catch (...) {
      // The handler ends its connection whatever happens; nothing that
      // escapes it may end the process.
    }
    if (!serve) continue;
    // Back to waiting, unless enough threads already do.
    int waiting = door->waiting.load(std::memory_order_relaxed);
    bool rejoined = false;
    while (waiting < state->maxIdlePerDoor && !rejoined) {
      rejoined =
          door->waiting.compare_exchange_weak(waiting, waiting + 1, std::memory_order_acq_rel);
    }
    if (!rejoined) break;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  if (--state->threads == 0) state->allEnded.notify_all();
}

void WorkerPool::StopAccepting() {
  if (!state_) return;
  // Set first: a thread woken by the stopped listener must find it set.
  state_->stopping.store(true, std::memory_order_release);
  for (const auto& door : state_->doors) platform::StopListening(door->listener);
}

void WorkerPool::Stop() {
  if (!state_) return;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->allEnded.wait(lock, [&] { return state_->threads == 0; });
  }
  state_.reset();
}

}  // namespace nubrik::http
