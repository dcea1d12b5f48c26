// The server's threads. They accept connections themselves instead of being
// handed each one by an accepting thread: every idle thread waits in Accept
// on a listening socket, so a new connection costs no thread switch and no
// lock beyond the system's own. A thread that takes a connection and leaves
// nobody waiting on its socket first starts one more, so the pool grows
// without limit and handlers of different connections run at the same time.
// After its connection a thread waits on the socket again, unless enough
// others already do; then it ends, so a burst does not keep its threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace nubrik::http {

class WorkerPool {
 public:
  // Connection threads need little stack; a thousand of them must stay small.
  static constexpr std::size_t kStackBytes = 128 * 1024;
  // Threads left waiting on one listening socket after their connection. A
  // waiting thread costs only the stack pages it has touched, while ending
  // and starting threads under a load of a thousand connections costs time.
  static constexpr int kMaxIdlePerListener = 1024;
  // Below this many waiting threads, taking a connection starts one more.
  static constexpr int kSpareWaiting = 8;

  // Runs on the thread that accepted `socket`. `serve` is false when no
  // thread could be started to go on accepting in its place: the connection
  // must then be closed unanswered, so that accepting never stops.
  using ConnectionHandler =
      std::function<void(platform::SocketHandle socket, std::string peer, bool serve)>;

  WorkerPool() = default;
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts one accepting thread on each listener. False when a thread could
  // not be started; Stop() still has to be called then.
  bool Start(const std::vector<platform::SocketHandle>& listeners, ConnectionHandler handler);

  // Waits until every thread has ended. The caller makes them end first: it
  // stops the listeners (Accept then returns kStopped) and cuts the open
  // connections. The pool can be started again afterwards.
  void Stop();

 private:
  struct Door;
  struct State;
  static bool StartWorker(const std::shared_ptr<State>& state, Door* door);
  static void WorkerLoop(const std::shared_ptr<State>& state, Door* door);

  std::shared_ptr<State> state_;
};

}  // namespace nubrik::http
