// The server's threads. They accept connections themselves instead of being
// handed each one by an accepting thread: every idle thread waits in Accept
// on a listening socket, so a new connection costs no thread switch and no
// lock beyond the system's own.
//
// A connection keeps its thread until it ends, and a thread whose connection
// has to wait (for the client's request, for room to send, for the client's
// end) first sees to it that enough others go on accepting, starting one
// more when they are too few. So every connection that waits holds a thread
// of its own and there is no limit on their number, while connections that
// are served without waiting (a small file asked for in one piece) go through
// the few threads at hand: how many threads run depends on how many clients
// wait, not on how the machine shares out its processors, which under load
// would otherwise start a thread for nearly every connection. After its
// connection a thread waits on the socket again, unless enough others already
// do; then it ends, so a burst of slow clients does not keep its threads.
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
  // Threads kept waiting in Accept on each listening socket while others
  // wait on their connections: at least one per processor of a small machine,
  // with one to spare for a thread that the system has just set aside.
  static constexpr int kSpareWaiting = 4;
  // Threads left waiting on one listening socket after their connection; the
  // rest end. A waiting thread keeps the stack pages it has touched. It also
  // holds a descriptor (Linux reserves the next connection's before Accept
  // waits), so all waiting threads together keep to an eighth of the
  // process's descriptors: otherwise the threads left from a burst could
  // hold every one, and each file open and new connection would fail.
  static constexpr int kMaxIdlePerListener = 64;
  static constexpr std::size_t kIdleShareOfDescriptors = 8;

  // Runs on the thread that accepted `socket`, which serves it to its end.
  using ConnectionHandler = std::function<void(platform::SocketHandle socket, std::string peer)>;

  WorkerPool() = default;
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts kSpareWaiting accepting threads on each listener. False when not
  // even one could be started on one of them; StopAccepting() and Stop()
  // still have to be called then.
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
  class HandOver;
  static bool StartWorker(const std::shared_ptr<State>& state, Door* door);
  static void WorkerLoop(const std::shared_ptr<State>& state, Door* door);
  // Accept that never throws: false on any failure.
  static bool AcceptOne(Door* door, platform::SocketHandle* client, std::string* peer);

  std::shared_ptr<State> state_;
};

}  // namespace nubrik::http
