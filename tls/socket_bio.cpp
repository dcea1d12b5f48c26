/*
 * Turns OpenSSL's BIO callbacks into timed socket calls. NewSocketBioMethod builds the callback
 * table, and NewSocketBio ties a BIO to its SocketBioState, which each callback fetches again.
 * Reads record the peer's end there, and the control reports it to OpenSSL as EOF.
 */
#include "tls/socket_bio.h"

#include <openssl/bio.h>

namespace nubrik::tls {

namespace {

using Clock = std::chrono::steady_clock;

int ReadFromSocket(BIO* bio, char* buffer, int size) {
  SocketBioState* state = SocketBioStateOf(bio);
  // With no retry flag set, OpenSSL takes a -1 from here as a failure, not as a request to call
  // again.
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  const int wait = MillisecondsLeft(*state);
  // Past a read's own deadline, what is already there is still taken; past
  // the exchange's, nothing is.
  if (wait == 0 && state->deadlineScope == DeadlineScope::kWholeExchange) return -1;
  const std::int64_t got =
      platform::Receive(state->socket, buffer, static_cast<std::size_t>(size), wait);
  if (got == 0) state->ended = true;
  return static_cast<int>(got);
}

int CreateSocketBio(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

}  // namespace

int MillisecondsLeft(const SocketBioState& state) {
  if (!state.deadline) return -1;
  // Rounding down would turn the last 0.4 ms into 0, which callers take as expired; this gives 1.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*state.deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

int WriteToSocket(BIO* bio, const char* data, int size) {
  SocketBioState* state = SocketBioStateOf(bio);
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  int stallTimeoutMs = state->stallTimeoutMs;
  if (state->deadlineScope == DeadlineScope::kWholeExchange) {
    // Without a deadline this is -1, whatever stallTimeoutMs holds.
    stallTimeoutMs = MillisecondsLeft(*state);
    if (stallTimeoutMs == 0) return -1;
  }
  return platform::SendAll(state->socket, data, static_cast<std::size_t>(size), stallTimeoutMs)
             ? size
             : -1;
}

long ControlSocket(BIO* bio, int command, long, void*) {
  const SocketBioState* state = SocketBioStateOf(bio);
  if (state == nullptr) return 0;
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // every write has gone to the system already
    case BIO_CTRL_EOF:
      return state->ended ? 1 : 0;
    default:
      return 0;
  }
}

BIO_METHOD* NewSocketBioMethod(const char* name, int typeFlags) {
  BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | typeFlags, name);
  if (made == nullptr) return made;
  BIO_meth_set_write(made, WriteToSocket);
  BIO_meth_set_read(made, ReadFromSocket);
  BIO_meth_set_ctrl(made, ControlSocket);
  BIO_meth_set_create(made, CreateSocketBio);
  return made;
}

BIO* NewSocketBio(const BIO_METHOD* method, SocketBioState* state) {
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  // The BIO only borrows the state: no destroy callback is set, so freeing the BIO leaves it
  // alone.
  if (bio != nullptr) BIO_set_data(bio, state);
  return bio;
}

SocketBioState* SocketBioStateOf(BIO* bio) {
  return static_cast<SocketBioState*>(BIO_get_data(bio));
}

}  // namespace nubrik::tls
