#include "http/worker_pool.h"

#include <algorithm>
#include <chrono>

#include "platform/thread.h"

namespace nubrik::http {

struct WorkerPool::Worker {
  std::condition_variable wake;
  std::function<void()> task;
  bool hasTask = false;
};

WorkerPool::WorkerPool(int idleMs) : state_(std::make_shared<State>()) { state_->idleMs = idleMs; }

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Run(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->idle.empty()) {
      Worker* worker = state_->idle.back();
      state_->idle.pop_back();
      worker->task = std::move(task);
      worker->hasTask = true;
      // Notified under the lock: the worker cannot leave (and destroy its
      // Worker) before the lock is released.
      worker->wake.notify_one();
      return true;
    }
    ++state_->threads;
  }
  // The thread shares the state, so the pool's last notification never
  // touches freed memory even when the pool is destroyed right after.
  std::shared_ptr<State> state = state_;
  bool started = platform::StartThread(
      [state, task = std::move(task)]() mutable { WorkerLoop(state, std::move(task)); },
      kStackBytes);
  if (!started) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (--state_->threads == 0) state_->allEnded.notify_all();
  }
  return started;
}

void WorkerPool::WorkerLoop(const std::shared_ptr<State>& state, std::function<void()> task) {
  Worker self;
  std::unique_lock<std::mutex> lock(state->mutex, std::defer_lock);
  for (;;) {
    task();
    task = nullptr;  // releases what the task held before the thread idles

    lock.lock();
    if (state->stopping) break;
    state->idle.push_back(&self);
    self.wake.wait_for(lock, std::chrono::milliseconds(state->idleMs),
                       [&] { return self.hasTask || state->stopping; });
    if (!self.hasTask) {
      // Idle too long, or stopping: this thread ends, so nobody may pick it.
      auto& idle = state->idle;
      idle.erase(std::remove(idle.begin(), idle.end(), &self), idle.end());
      break;
    }
    self.hasTask = false;
    task = std::move(self.task);
    lock.unlock();
  }
  if (--state->threads == 0) state->allEnded.notify_all();
}

void WorkerPool::Stop() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  for (Worker* worker : state_->idle) worker->wake.notify_one();
  state_->allEnded.wait(lock, [&] { return state_->threads == 0; });
  state_->stopping = false;
}

}  // namespace nubrik::http
