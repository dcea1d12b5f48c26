// The server's threads. They accept connections themselves instead of being
// handed each one by an accepting thread: every idle thread waits in Accept
// on a listening socket, so a new connection costs no thread switch and no
// lock beyond the system's own. A thread that takes a connection and leaves
// nobody waiting on its socket first starts one more, so the pool grows
// without limit and handlers of different connections run at the same time.
// After its connection a thread waits on the socket again, unless enough
// others already do; then it ends, so a burst does not keep its threads.
// Only deactivation ends accepting: every other failure of Accept (out of
// descriptors, a network that went down, a connection refused by a filter)
// passes, and the thread tries again after a short pause.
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
  // It also holds a descriptor (Linux reserves the next connection's before
  // Accept waits), so all waiting threads together keep to an eighth of the
  // process's descriptors: otherwise the threads left from a burst could
  // hold every one, and each file open and new connection would fail.
  static constexpr int kMaxIdlePerListener = 1024;
  static constexpr std::size_t kIdleShareOfDescriptors = 8;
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
  // not be started; StopAccepting() and Stop() still have to be called then.
  bool Start(const std::vector<platform::SocketHandle>& listeners, ConnectionHandler handler);

  // Stops the listeners: waiting threads end, and so does each thread whose
  // connection ends from now on.
  void StopAccepting();
  // Waits until every thread has ended. The caller makes them end first:
  // StopAccepting(), then it cuts the open connections. The pool can be
  // started again afterwards.
  void Stop();

 private:
  struct Door;
  struct State;
  static bool StartWorker(const std::shared_ptr<State>& state, Door* door);
  static void WorkerLoop(const std::shared_ptr<State>& state, Door* door);
  // Accept that never throws: false on any failure.
  static bool AcceptOne(Door* door, platform::SocketHandle* client, std::string* peer);

  std::shared_ptr<State> state_;
};

}  // namespace nubrik::http
