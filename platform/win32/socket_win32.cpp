#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/bind_source.h"
#include "platform/socket.h"
#include "platform/udp_socket.h"

// A SocketHandle here points to a Socket record, never to a raw SOCKET: the
// record carries a wake-up event, so another thread can end a wait on the
// socket (Abort, StopListening) without closing it. Closing a socket that
// another thread still uses would let the system hand the same handle to a
// new socket, which that thread would then operate on.
//
// Every socket is non-blocking and reports its network events to an event
// object (WSAEventSelect); a call that would block waits for that event or the
// wake-up event, with its time limit, and then tries again.
namespace nubrik::platform {
namespace {

constexpr long kConnectedEvents = FD_READ | FD_WRITE | FD_CLOSE;
constexpr long kListenerEvents = FD_ACCEPT | FD_CLOSE;
constexpr std::size_t kFilePiece = 32768;
// Network events are edge-triggered, and wine's sockets have been seen to
// miss one (an accept thread then slept with connections waiting). A wait
// therefore never lasts longer than this before the call is tried again.
constexpr long long kRecheckMs = 200;

struct Socket {
  SOCKET native = INVALID_SOCKET;
  WSAEVENT network = WSA_INVALID_EVENT;
  HANDLE wake = nullptr;
  std::atomic<bool> stopped{false};
  // Every byte that the sends have handed to the system, for
  // UnacknowledgedBytes; only the sending thread writes it.
  std::atomic<std::uint64_t> handed{0};
  // Many pooled threads accept on one listener. Only the holder of this turn
  // waits for network events; the others sleep on the lock, so idle threads
  // cost no periodic wake-ups and the one shared event is never raced for.
  std::mutex acceptTurn;
};

Socket* Record(SocketHandle handle) { return reinterpret_cast<Socket*>(handle); }
SocketHandle HandleOf(Socket* record) { return reinterpret_cast<SocketHandle>(record); }

void Release(Socket* record) {
  if (record->native != INVALID_SOCKET) ::closesocket(record->native);
  if (record->network != WSA_INVALID_EVENT) ::WSACloseEvent(record->network);
  if (record->wake != nullptr) ::CloseHandle(record->wake);
  delete record;
}

// Wraps a new socket; null (the socket closed) when the events cannot be set up.
Socket* Wrap(SOCKET native, long events) {
  auto* record = new Socket;
  record->native = native;
  record->network = ::WSACreateEvent();
  record->wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (record->network == WSA_INVALID_EVENT || record->wake == nullptr ||
      ::WSAEventSelect(native, record->network, events) != 0) {
    Release(record);
    return nullptr;
  }
  return record;
}

// SIO_TCP_INFO and its answer (Windows 10 1703 and later), declared here:
// the headers offer them only to programs that require that version, and
// this one also runs where the call fails (older systems, wine).
constexpr DWORD kTcpInfoControl = _WSAIORW(IOC_VENDOR, 39);
enum TcpState : int {
  kTcpClosed,
  kTcpListen,
  kTcpSynSent,
  kTcpSynReceived,
  kTcpEstablished,
  kTcpFinWait1,
  kTcpFinWait2,
  kTcpCloseWait,
  kTcpClosing,
  kTcpLastAck,
  kTcpTimeWait,
};
struct TcpInfoV0 {
  TcpState State;
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};

using Clock = std::chrono::steady_clock;

enum class Wait { kReady, kTimedOut, kStopped };

// Waits for a network event or the wake-up, at most until `deadline` (none
// when `bounded` is false). kReady also after kRecheckMs without an event:
// the caller tries its call again.
Wait WaitFor(Socket& socket, bool bounded, Clock::time_point deadline) {
  if (socket.stopped.load(std::memory_order_acquire)) return Wait::kStopped;
  long long timeout = kRecheckMs;
  bool recheck = true;
  if (bounded) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::kTimedOut;
    if (left <= kRecheckMs) {
      timeout = left;
      recheck = false;
    }
  }
  WSAEVENT handles[2] = {socket.network, socket.wake};
  DWORD rc = ::WSAWaitForMultipleEvents(2, handles, FALSE, static_cast<DWORD>(timeout), FALSE);
  if (socket.stopped.load(std::memory_order_acquire)) return Wait::kStopped;
  if (rc == WSA_WAIT_TIMEOUT) return recheck ? Wait::kReady : Wait::kTimedOut;
  if (rc != WSA_WAIT_EVENT_0) return Wait::kStopped;
  WSANETWORKEVENTS recorded{};  // resets the event; the caller retries its call
  ::WSAEnumNetworkEvents(socket.native, socket.network, &recorded);
  return Wait::kReady;
}

Clock::time_point DeadlineAfter(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
}

std::string FormatPeer(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return FormatPeerAddress(reinterpret_cast<const unsigned char*>(&v4.sin_addr), 4);
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return FormatPeerAddress(reinterpret_cast<const unsigned char*>(&v6.sin6_addr), 16);
  }
  return std::string();
}

}  // namespace

bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool HasIPv6() {
  static const bool available = [] {
    StartSockets();
    SOCKET probe = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (probe == INVALID_SOCKET) return false;
    ::closesocket(probe);
    return true;
  }();
  return available;
}

SocketHandle Listen(const ListenOptions& options, ListenFailure* failure) {
  ListenFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = ListenFailure::kSetUp;
  StartSockets();
  // No address-reuse option: on Windows SO_REUSEADDR would let another
  // program bind the same port and steal connections.
  const int domain = options.family == IpFamily::kV4 ? AF_INET : AF_INET6;
  SOCKET native = ::socket(domain, SOCK_STREAM, IPPROTO_TCP);
  if (native == INVALID_SOCKET) return kNoSocket;
  // An injected failure stands in for the bind, so that a test sees it
  // whatever the port's real state.
  int injected = 0;
  const bool injectedFailure = TakeInjectedBindFailure(&injected);
  int bound;
  if (domain == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(options.port);
    address.sin_addr.s_addr = ::htonl(INADDR_ANY);
    if (!options.address.empty() &&
        ::inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
      bound = SOCKET_ERROR;
      ::WSASetLastError(WSAEINVAL);
    } else {
      bound = injectedFailure
                  ? SOCKET_ERROR
                  : ::bind(native, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  } else {
    DWORD on = 1;
    ::setsockopt(native, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = ::htons(options.port);
    address.sin6_addr = in6addr_any;
    if (!options.address.empty() &&
        ::inet_pton(AF_INET6, options.address.c_str(), &address.sin6_addr) != 1) {
      bound = SOCKET_ERROR;
      ::WSASetLastError(WSAEINVAL);
    } else {
      bound = injectedFailure
                  ? SOCKET_ERROR
                  : ::bind(native, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  if (injectedFailure) ::WSASetLastError(injected);
  if (bound != 0) {
    // Windows has no privileged ports; it denies access to a port that
    // another program holds for its exclusive use, or that the system keeps
    // out of use (an excluded port range).
    *failure = ::WSAGetLastError() == WSAEACCES ? ListenFailure::kBindDenied : ListenFailure::kBind;
    ::closesocket(native);
    return kNoSocket;
  }
  if (::listen(native, SOMAXCONN) != 0) {
    ::closesocket(native);
    return kNoSocket;
  }
  Socket* record = Wrap(native, kListenerEvents);
  if (record == nullptr) return kNoSocket;
  *failure = ListenFailure::kNone;
  return HandleOf(record);
}

std::uint16_t LocalPort(SocketHandle socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(Record(socket)->native, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  if (address.ss_family == AF_INET) {
    return ::ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  return ::ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
}

AcceptResult Accept(SocketHandle listener, SocketHandle* client, std::string* peer) {
  Socket& socket = *Record(listener);
  std::lock_guard<std::mutex> turn(socket.acceptTurn);
  for (;;) {
    if (socket.stopped.load(std::memory_order_acquire)) return AcceptResult::kStopped;
    sockaddr_storage address{};
    int length = sizeof address;
    SOCKET native = ::accept(socket.native, reinterpret_cast<sockaddr*>(&address), &length);
    int injected = 0;
    if (native != INVALID_SOCKET && TakeInjectedAcceptFailure(&injected)) {
      ::closesocket(native);
      native = INVALID_SOCKET;
      ::WSASetLastError(injected);
    }
    if (native != INVALID_SOCKET) {
      std::string peerText;
      Socket* record = nullptr;
      try {
        peerText = FormatPeer(address);
        // The accepted socket shares the listener's event until it gets its own.
        record = Wrap(native, kConnectedEvents);
      } catch (...) {
        ::closesocket(native);  // out of memory before the record owned it
        throw;
      }
      if (record == nullptr) return AcceptResult::kTryLater;
      *client = HandleOf(record);
      *peer = std::move(peerText);
      return AcceptResult::kAccepted;
    }
    switch (::WSAGetLastError()) {
      case WSAEWOULDBLOCK:
        if (WaitFor(socket, false, Clock::time_point()) == Wait::kStopped) {
          return AcceptResult::kStopped;
        }
        continue;
      case WSAEINTR:
      case WSAECONNRESET:
      case WSAECONNABORTED:
        continue;
      case WSAENOTSOCK:  // closed
        return AcceptResult::kStopped;
      default:
        // Out of descriptors or buffers, a network that went down
        // (WSAENETDOWN): the listener goes on working.
        return AcceptResult::kTryLater;
    }
  }
}

void StopListening(SocketHandle listener) {
  Socket& socket = *Record(listener);
  socket.stopped.store(true, std::memory_order_release);
  ::SetEvent(socket.wake);
}

namespace {

std::int64_t ReceiveWith(int flags, SocketHandle handle, char* buffer, std::size_t size,
                         int timeoutMs) {
  Socket& socket = *Record(handle);
  const int wanted = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
  const auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (socket.stopped.load(std::memory_order_acquire)) return -1;
    int got = ::recv(socket.native, buffer, wanted, flags);
    if (got >= 0) return got;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (timeoutMs != 0 && !MayWait()) return -1;
    if (WaitFor(socket, timeoutMs >= 0, deadline) != Wait::kReady) return -1;
  }
}

}  // namespace

std::int64_t Receive(SocketHandle handle, char* buffer, std::size_t size, int timeoutMs) {
  return ReceiveWith(0, handle, buffer, size, timeoutMs);
}

std::int64_t Peek(SocketHandle handle, char* buffer, std::size_t size, int timeoutMs) {
  return ReceiveWith(MSG_PEEK, handle, buffer, size, timeoutMs);
}

// Winsock has no way to hold bytes back for the next send; `moreFollows` is a
// hint only.
bool SendAll(SocketHandle handle, const char* data, std::size_t size, int stallTimeoutMs,
             bool /*moreFollows*/) {
  Socket& socket = *Record(handle);
  std::size_t done = 0;
  auto deadline = DeadlineAfter(stallTimeoutMs);
  while (done < size) {
    if (socket.stopped.load(std::memory_order_acquire)) return false;
    std::size_t left = size - done;
    int piece = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
    int sent = ::send(socket.native, data + done, piece, 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      AddSent(socket.handed, static_cast<std::uint64_t>(sent));
      deadline = DeadlineAfter(stallTimeoutMs);  // the limit is on progress
      continue;
    }
    if (sent < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (stallTimeoutMs != 0 && !MayWait()) return false;
    if (WaitFor(socket, stallTimeoutMs >= 0, deadline) != Wait::kReady) return false;
  }
  return true;
}

std::int64_t SendFileRange(SocketHandle socket, InputFile& file, std::uint64_t offset,
                           std::uint64_t count, int stallTimeoutMs,
                           std::atomic<std::uint64_t>* sentSoFar) {
  // Read and send in pieces: unlike TransmitFile, non-blocking sends keep the
  // stall limit and let Abort end the transfer at once. The buffer is on the
  // heap since connection threads have small stacks.
  std::unique_ptr<char[]> buffer(new char[kFilePiece]);
  std::uint64_t done = 0;
  while (done < count) {
    std::size_t want =
        count - done < kFilePiece ? static_cast<std::size_t>(count - done) : kFilePiece;
    std::int64_t got = file.ReadAt(offset + done, buffer.get(), want);
    if (got < 0) return -1;
    if (got == 0) break;  // the file ended early
    if (!SendAll(socket, buffer.get(), static_cast<std::size_t>(got), stallTimeoutMs)) return -1;
    done += static_cast<std::uint64_t>(got);
    if (sentSoFar) AddSent(*sentSoFar, static_cast<std::uint64_t>(got));
  }
  return static_cast<std::int64_t>(done);
}

std::optional<std::uint64_t> UnacknowledgedBytes(SocketHandle handle) {
  Socket& socket = *Record(handle);
  // Read before the system's figures, so that a send finishing meanwhile
  // can only make the answer smaller than the truth, never larger.
  const std::uint64_t handed = socket.handed.load(std::memory_order_relaxed);
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD returned = 0;
  if (::WSAIoctl(socket.native, kTcpInfoControl, &version, sizeof version, &info, sizeof info,
                 &returned, nullptr, nullptr) != 0 ||
      returned < offsetof(TcpInfoV0, FastRetrans)) {
    return std::nullopt;
  }
  // Our end acknowledged: every byte before it was too.
  if (info.State == kTcpFinWait2 || info.State == kTcpTimeWait) return 0;
  // The system counts what has left and what of that is still
  // unacknowledged; what it has not sent yet, it does not count. Should its
  // count of what has left include resent bytes, the answer falls short by
  // those: a figure ahead by what was resent, rather than one that never
  // reaches 0 and keeps a delivered body waiting.
  const std::uint64_t out = info.BytesOut;
  const std::uint64_t acknowledged = out > info.BytesInFlight ? out - info.BytesInFlight : 0;
  return handed > acknowledged ? handed - acknowledged : 0;
}

bool Pause(SocketHandle handle, int milliseconds) {
  Socket& socket = *Record(handle);
  if (socket.stopped.load(std::memory_order_acquire)) return false;
  if (milliseconds > 0 && !MayWait()) return false;
  // Abort sets the wake-up event: the wait ends with the connection.
  if (milliseconds > 0 &&
      ::WaitForSingleObject(socket.wake, static_cast<DWORD>(milliseconds)) != WAIT_TIMEOUT) {
    return false;
  }
  return !socket.stopped.load(std::memory_order_acquire);
}

void ShutdownSend(SocketHandle socket) { ::shutdown(Record(socket)->native, SD_SEND); }

void Abort(SocketHandle handle) {
  Socket& socket = *Record(handle);
  socket.stopped.store(true, std::memory_order_release);
  ::SetEvent(socket.wake);
  ::shutdown(socket.native, SD_BOTH);
}

void Close(SocketHandle socket) {
  if (socket != kNoSocket) Release(Record(socket));
}

SocketHandle Connect(IpFamily family, const std::string& host, std::uint16_t port, int timeoutMs,
                     std::string* error, const std::string& sourceAddress) {
  StartSockets();
  const int domain = family == IpFamily::kV4 ? AF_INET : AF_INET6;
  addrinfo hints{};
  hints.ai_family = domain;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  if (::getaddrinfo(host.c_str(), service, &hints, &found) != 0 || found == nullptr) {
    *error = std::string(kCannotResolve) + " " + host;
    return kNoSocket;
  }
  const auto deadline = DeadlineAfter(timeoutMs);
  SocketHandle result = kNoSocket;
  *error = "connection refused";
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    SOCKET native = ::socket(domain, SOCK_STREAM, IPPROTO_TCP);
    if (native == INVALID_SOCKET) continue;
    if (!backend::BindSource<SOCKET, int>(native, domain, sourceAddress)) {
      *error = "cannot use the source address " + sourceAddress;
      ::closesocket(native);
      continue;
    }
    Socket* record = Wrap(native, kConnectedEvents);
    if (record == nullptr) continue;
    bool connected = false;
    if (::connect(native, candidate->ai_addr, static_cast<int>(candidate->ai_addrlen)) == 0) {
      connected = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      // The outcome is asked for with select(), which reports the state
      // rather than an event that could be missed.
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) left = 0;
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(native, &writable);
      FD_SET(native, &failed);
      timeval limit{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
      int ready = ::select(0, nullptr, &writable, &failed, &limit);
      if (ready == 0) *error = kConnectTimedOut;
      connected = ready > 0 && FD_ISSET(native, &writable) && !FD_ISSET(native, &failed);
    }
    if (connected) {
      result = HandleOf(record);
      break;
    }
    Release(record);
  }
  ::freeaddrinfo(found);
  return result;
}

bool IsIPv6Address(const std::string& text) { return ParseIPv6Address(text).has_value(); }

std::optional<std::array<std::uint8_t, 16>> ParseIPv6Address(const std::string& text) {
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> bytes;
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

std::string DefaultRouteIPv4Address() {
  // The route to a documentation address is the default route.
  return LocalIPv4AddressTowards(kRouteProbeAddress);
}

}  // namespace nubrik::platform
