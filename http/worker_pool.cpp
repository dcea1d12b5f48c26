#include "http/worker_pool.h"

#include <atomic>

#include "http/listener.h"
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
  // The thread shares the state, so its last notification never touches
  // freed memory even when the pool is destroyed right after.
  bool started = platform::StartThread([state, door] { WorkerLoop(state, door); }, kStackBytes);
  if (!started) {
    door->waiting.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (--state->threads == 0) state->allEnded.notify_all();
  }
  return started;
}

void WorkerPool::WorkerLoop(const std::shared_ptr<State>& state, Door* door) {
  for (;;) {
    platform::SocketHandle client = platform::kNoSocket;
    std::string peer;
    platform::AcceptResult result = platform::Accept(door->listener, &client, &peer);
    if (result == platform::AcceptResult::kStopped) break;
    if (result == platform::AcceptResult::kTryLater) {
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
    state->handler(client, std::move(peer), serve);
    if (!serve) continue;
    // Back to waiting, unless enough threads already do.
    int waiting = door->waiting.load(std::memory_order_relaxed);
    bool rejoined = false;
    while (waiting < kMaxIdlePerListener && !rejoined) {
      rejoined =
          door->waiting.compare_exchange_weak(waiting, waiting + 1, std::memory_order_acq_rel);
    }
    if (!rejoined) break;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  if (--state->threads == 0) state->allEnded.notify_all();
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
