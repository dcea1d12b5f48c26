// TCP sockets for the server and the address lookup's client.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace nubrik::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

enum class IpFamily { kV4, kV6 };

// Starts the socket library where the system needs it; idempotent.
bool StartSockets();

// Whether the system offers an IPv6 protocol.
bool HasIPv6();

struct ListenOptions {
  IpFamily family = IpFamily::kV4;
  std::uint16_t port = 0;
  // Lets a port with TIME_WAIT leftovers be bound again (POSIX only; it never
  // lets two sockets listen on one port there).
  bool reuseAddress = false;
  // A numeric address of `family` to listen on; empty: every local address.
  std::string address;
  // Hands a connection to Accept only once its first bytes or its end have
  // arrived, or about a second after it was made, where the system offers
  // that (Linux). A thread taking it then finds the request waiting instead
  // of blocking on it, and a silent client is still handed over.
  bool acceptOnData = false;
};

// Why Listen failed.
enum class ListenFailure {
  kNone,
  kSetUp,  // creating the socket or putting it into the listening state
  kBind,   // the bind: the port is in use, say
  // The system refused the bind for want of rights: on Linux a port under
  // 1024 (ip_unprivileged_port_start) for a user without the privilege, on
  // Windows "access denied".
  kBindDenied,
};

// Creates, binds and listens with the system's longest queue of pending
// connections (SOMAXCONN): with a short one, connections that arrive in a
// burst are dropped and their clients try again only after a second or more
// (on Windows they are refused outright). Fails with kNoSocket and leaves
// the reason in `failure`, when given.
SocketHandle Listen(const ListenOptions& options, ListenFailure* failure = nullptr);

// Tests make the bind of the next `count` Listen calls fail through this
// seam, with the system error `systemError` (an errno value on POSIX, a WSA
// code on Windows), as the system would: a test that runs with every
// privilege can still see a refusal.
void InjectBindFailuresForTesting(int systemError, int count);
// For the back ends: true, with the error to report, when this bind is to
// fail.
bool TakeInjectedBindFailure(int* systemError);

std::uint16_t LocalPort(SocketHandle socket);

enum class AcceptResult {
  kAccepted,
  // Out of descriptors, a network that went down, a connection refused by a
  // filter, or any other failure: the listener still works; back off briefly.
  kTryLater,
  kStopped,  // the listener was stopped or closed
};

// Blocks until a connection arrives. `peer` gets the client's address in the
// server's text form (dotted IPv4, or IPv6 as eight upper-case groups).
AcceptResult Accept(SocketHandle listener, SocketHandle* client, std::string* peer);

// Tests make Accept fail through this seam: the next `count` connections it
// takes are dropped, and it reports the system error `systemError` (an errno
// value on POSIX, a WSA code on Windows) as it does for a connection that
// failed between its arrival and its acceptance.
void InjectAcceptFailuresForTesting(int systemError, int count);
// For the back ends: true, with the error to report, when the connection
// just taken is to be dropped.
bool TakeInjectedAcceptFailure(int* systemError);

// Wakes a thread blocked in Accept on `listener` (which then returns kStopped).
void StopListening(SocketHandle listener);

// Receives into `buffer`; waits at most `timeoutMs` for data (negative: no
// limit). Returns the count, 0 when the peer ended its sending direction,
// -1 on error, time-out or abort.
std::int64_t Receive(SocketHandle socket, char* buffer, std::size_t size, int timeoutMs);

// As Receive, but leaves what it copies in the socket for the next Receive:
// the server looks at a connection's first byte to tell TLS from plain HTTP.
std::int64_t Peek(SocketHandle socket, char* buffer, std::size_t size, int timeoutMs);

// Sends everything; fails when no byte moves for `stallTimeoutMs`, on error,
// or on abort. Never raises a signal. With `moreFollows` the system may hold
// the bytes back until the next send, so a header and a small body can leave
// in one segment.
bool SendAll(SocketHandle socket, const char* data, std::size_t size, int stallTimeoutMs,
             bool moreFollows = false);

// Sends `count` bytes of `file` from `offset` without copying through user
// memory where the system allows. Returns the bytes sent (fewer only when the
// file ends early), or -1 on a stall, error or abort. Each piece that the
// system takes is added to `sentSoFar` (when given) as it goes, for readers
// on other threads; only the sending thread writes it.
std::int64_t SendFileRange(SocketHandle socket, InputFile& file, std::uint64_t offset,
                           std::uint64_t count, int stallTimeoutMs,
                           std::atomic<std::uint64_t>* sentSoFar = nullptr);

// For the back ends: adds a piece to a progress counter. Only the sending
// thread writes it, so a plain load and store do, with no locked
// instruction per piece.
inline void AddSent(std::atomic<std::uint64_t>& counter, std::uint64_t bytes) {
  counter.store(counter.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

// The bytes handed to the system on this connection that the peer has not
// acknowledged yet: what still waits in the system's buffers or is on its
// way. Nothing where the system cannot tell. A system call or two, so it is
// for readers now and then (on any thread, while the socket is open), never
// for each piece that is sent.
std::optional<std::uint64_t> UnacknowledgedBytes(SocketHandle socket);

// Waits `milliseconds` on a connection's own thread (a paced transfer
// waiting for its turn). False at once when the connection is cut (Abort)
// or fails meanwhile, or when the thread's WaitObserver refuses to wait.
bool Pause(SocketHandle socket, int milliseconds);

// A server thread that serves one connection learns, just before a socket
// call of its own would block, that it is about to wait: it can then see to
// it that another thread goes on accepting. Only waits with a time limit
// other than 0 count; Accept's own wait never does.
class WaitObserver {
 public:
  // True: wait. False: the call fails at once, as on a broken connection.
  virtual bool BeforeWaiting() = 0;

 protected:
  ~WaitObserver() = default;
};
// The observer of the calling thread's waits; nullptr: none.
void ObserveWaits(WaitObserver* observer);
// The observer's answer, or true: asked by the back ends before each such
// wait, and by callers before work that keeps the thread as long as a wait
// would (sending a large file).
bool MayWait();

// Ends the sending direction: the peer sees the end of the data.
void ShutdownSend(SocketHandle socket);
// Cuts the connection from another thread: blocked sends and receives return.
void Abort(SocketHandle socket);
void Close(SocketHandle socket);

// Connects over IPv4 only (the host name is resolved to IPv4 addresses).
// Gives up after `timeoutMs`. `error` gets a short reason on failure:
// kConnectTimedOut when no answer came within the time, so that a caller
// can tell a silent host from one that refused; kCannotResolve followed by
// a blank and the host when the host has no address of the family (or the
// name lookup failed).
inline constexpr const char* kConnectTimedOut = "connection timed out";
inline constexpr std::string_view kCannotResolve = "cannot resolve";
SocketHandle ConnectIPv4(const std::string& host, std::uint16_t port, int timeoutMs,
                         std::string* error);
// The same over the given family (tests reach the server over ::1 with it),
// from `sourceAddress` (a numeric address of `family`) when it is not empty:
// tests reach it from another loopback address, such as 127.0.0.2, with it.
SocketHandle Connect(IpFamily family, const std::string& host, std::uint16_t port, int timeoutMs,
                     std::string* error, const std::string& sourceAddress = std::string());

// Whether `text` is an IPv6 address in the system's numeric form (no zone).
bool IsIPv6Address(const std::string& text);

// The 16 bytes of `text`, an IPv6 address in the system's numeric form (no
// zone); nullopt for any other text.
std::optional<std::array<std::uint8_t, 16>> ParseIPv6Address(const std::string& text);

// The IPv4 address of the interface that carries the default route, the one
// other machines of the local network reach this one by. Found by connecting
// a UDP socket, which sends nothing. Empty when there is no such route.
std::string DefaultRouteIPv4Address();

// Where DefaultRouteIPv4Address aims: a documentation address (never a real
// host), which only the default route leads to.
inline constexpr const char* kRouteProbeAddress = "192.0.2.1";
inline constexpr std::uint16_t kRouteProbePort = 9;

// For the back ends: a client's address in the server's text form, from its
// bytes in network order. Four bytes give dotted decimal; sixteen give eight
// upper-case hexadecimal groups without leading zeros and without "::"
// shortening, so every address has exactly one form in the log.
std::string FormatPeerAddress(const unsigned char* bytes, std::size_t length);

}  // namespace nubrik::platform
