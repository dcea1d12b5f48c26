// Threads for connections and accepting, reused instead of created per
// connection. The pool grows without limit: a task never waits for a free
// thread, it gets an idle one or a new one. Idle threads end after a while,
// so a burst does not keep its threads for ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nubrik::http {

class WorkerPool {
 public:
  // Connection threads need little stack; a thousand of them must stay small.
  static constexpr std::size_t kStackBytes = 128 * 1024;

  explicit WorkerPool(int idleMs = 30000);
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on an idle thread or a new one. False when no thread could be
  // created; the task is then dropped unrun and the caller cleans up.
  bool Run(std::function<void()> task);

  // Waits until every task has returned and every thread has ended. Tasks
  // must end by themselves (the caller makes them). The pool can be used
  // again afterwards.
  void Stop();

 private:
  struct Worker;
  struct State {
    std::mutex mutex;
    std::condition_variable allEnded;
    std::vector<Worker*> idle;  // most recently idle last
    std::size_t threads = 0;
    bool stopping = false;
    int idleMs = 0;
  };
  static void WorkerLoop(const std::shared_ptr<State>& state, std::function<void()> task);

  std::shared_ptr<State> state_;
};

}  // namespace nubrik::http
