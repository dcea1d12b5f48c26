// An OpenSSL BIO over one of the platform's sockets, for this program's TLS
// server sessions and its TLS clients alike. Its reads and writes call
// platform::Receive and platform::SendAll, never the descriptor directly, so
// the time limits, the thread's WaitObserver and Abort from another thread
// work over TLS exactly as over a plain connection.
#pragma once

#include <chrono>
#include <optional>

#include "platform/socket.h"

typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;

namespace nubrik::tls {

// What a deadline bounds.
enum class DeadlineScope {
  // The next read (a server's session sets one before each): once it has
  // passed, a read still takes what has already arrived. Writes stall no
  // longer than stallTimeoutMs.
  kNextRead,
  // The whole exchange (a client's request, which must be over by then):
  // once it has passed, reads and writes fail without touching the socket,
  // and a write stalls no longer than the time that is left.
  kWholeExchange,
};

// One BIO's socket, its limits and what it has seen. The owner keeps it
// alive as long as the BIO and may change the limits between the session's
// calls, on the session's thread.
struct SocketBioState {
  platform::SocketHandle socket = platform::kNoSocket;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // none: no limit
  DeadlineScope deadlineScope = DeadlineScope::kNextRead;
  int stallTimeoutMs = -1;  // with kNextRead; negative: no limit
  bool ended = false;       // the peer ended its sending direction
};

// What is left of the deadline, rounded up: -1 without one, 0 once it has
// passed.
int MillisecondsLeft(const SocketBioState& state);

// A new method for socket BIOs, of type BIO_TYPE_SOURCE_SINK with
// `typeFlags` added and an index of its own; null when OpenSSL cannot make
// one. It answers flush and EOF and no other control. A caller with more to
// do replaces the write or the control (BIO_meth_set_write, _ctrl) with its
// own, which hands on to WriteToSocket or ControlSocket what it does not
// handle itself.
BIO_METHOD* NewSocketBioMethod(const char* name, int typeFlags);
int WriteToSocket(BIO* bio, const char* data, int size);
long ControlSocket(BIO* bio, int command, long number, void* pointer);

// A new BIO of `method` over `state`; null when OpenSSL cannot make one.
BIO* NewSocketBio(const BIO_METHOD* method, SocketBioState* state);

// The state that a socket BIO was made over.
SocketBioState* SocketBioStateOf(BIO* bio);

}  // namespace nubrik::tls
