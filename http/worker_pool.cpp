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

// Told by the socket calls of a thread's connection before they wait: the
// first time, it sees to it that enough other threads accept on the socket
// that the connection came from.
class WorkerPool::HandOver final : public platform::WaitObserver {
 public:
  HandOver(const std::shared_ptr<State>& state, Door* door) : state_(state), door_(door) {}

  // A new connection: nothing handed over yet.
  void Arm() { stage_ = Stage::kServing; }

  bool BeforeWaiting() override {
    if (stage_ == Stage::kServing) stage_ = HandOverAccepting();
    return stage_ == Stage::kWaiting;
  }

 private:
  enum class Stage { kServing, kWaiting, kRefused };

  Stage HandOverAccepting() {
    if (door_->waiting.load(std::memory_order_acquire) >= kSpareWaiting) return Stage::kWaiting;
    if (StartWorker(state_, door_)) return Stage::kWaiting;
    // No thread can be started. The connection may wait while another thread
    // accepts; otherwise it ends unanswered and this thread goes back to
    // accepting, so that accepting never stops.
    return door_->waiting.load(std::memory_order_acquire) > 0 ? Stage::kWaiting : Stage::kRefused;
  }

  const std::shared_ptr<State>& state_;
  Door* door_;
  Stage stage_ = Stage::kServing;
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
    int started = 0;
    for (int i = 0; i < kSpareWaiting; ++i) started += StartWorker(state_, door.get()) ? 1 : 0;
    if (started == 0) return false;
  }
  return true;
}

bool WorkerPool::StartWorker(const std::shared_ptr<State>& state, Door* door) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->threads;
  }
  door->waiting.fetch_add(1, std::memory_order_acq_rel);
  bool started = false;
  try {
    // The thread shares the state, so its last notification never touches
    // freed memory even when the pool is destroyed right after.
    started = platform::StartThread([state, door] { WorkerLoop(state, door); }, kStackBytes);
  } catch (...) {
    // Out of memory for the thread's closure: like a thread the system refused.
  }
  if (!started) {
    door->waiting.fetch_sub(1, std::memory_order_acq_rel);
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
  HandOver handOver(state, door);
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
    door->waiting.fetch_sub(1, std::memory_order_acq_rel);
    handOver.Arm();
    platform::ObserveWaits(&handOver);
    try {
      state->handler(client, std::move(peer));
    } catch (...) {
      // The handler ends its connection whatever happens; nothing that
      // escapes it may end the process.
    }
    platform::ObserveWaits(nullptr);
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
