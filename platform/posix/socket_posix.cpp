#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/bind_source.h"
#include "platform/socket.h"
#include "platform/udp_socket.h"

// Every connected socket is non-blocking; a call that would block waits in
// poll() with its time limit, so the fast path costs no extra system call.
// Listening sockets block in accept(), where several threads may wait at once;
// StopListening shuts the socket down, which wakes every one of them.
namespace nubrik::platform {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

// The most one sendfile() call is asked to send. Asked for the rest of a
// large file at once, the system marks every piece but the last as having
// more to follow and holds back the tail of what it queues; a call of this
// size also reads no more than this from a slow disk before a stop can take
// effect.
constexpr std::uint64_t kSendFilePiece = 256 * 1024;

// Waits for `events`; true when ready, false on time-out or error, or when
// the thread's WaitObserver refuses to wait.
bool WaitFor(int fd, short events, int timeoutMs) {
  if (timeoutMs != 0 && !MayWait()) return false;
  struct pollfd entry = {fd, events, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, timeoutMs);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string FormatPeer(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return FormatPeerAddress(reinterpret_cast<const unsigned char*>(&v4.sin_addr), 4);
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return FormatPeerAddress(v6.sin6_addr.s6_addr, 16);
  }
  return std::string();
}

}  // namespace

bool StartSockets() {
  // A peer that has gone must never kill the process: sendfile() has no
  // MSG_NOSIGNAL, so the signal is ignored process-wide.
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
  return true;
}

bool HasIPv6() {
  static const bool available = [] {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }();
  return available;
}

SocketHandle Listen(const ListenOptions& options, ListenFailure* failure) {
  ListenFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = ListenFailure::kSetUp;
  StartSockets();
  const int domain = options.family == IpFamily::kV4 ? AF_INET : AF_INET6;
  // A blocking listener: the system wakes one of the threads blocked in
  // accept() per connection, where threads waiting in poll() would all wake.
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  int on = 1;
  if (options.reuseAddress) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // An injected failure stands in for the bind, so that a test sees it
  // whatever the port's real state.
  int injected = 0;
  const bool injectedFailure = TakeInjectedBindFailure(&injected);
  int bound;
  if (domain == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!options.address.empty() &&
        ::inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
      bound = -1;
      errno = EINVAL;
    } else {
      bound =
          injectedFailure ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(options.port);
    address.sin6_addr = in6addr_any;
    if (!options.address.empty() &&
        ::inet_pton(AF_INET6, options.address.c_str(), &address.sin6_addr) != 1) {
      bound = -1;
      errno = EINVAL;
    } else {
      bound =
          injectedFailure ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  if (injectedFailure) errno = injected;
  if (bound != 0) {
    // EACCES: a port under 1024 (or whatever the system's floor is) and
    // a user without the privilege to bind it.
    *failure = errno == EACCES ? ListenFailure::kBindDenied : ListenFailure::kBind;
    ::close(fd);
    return kNoSocket;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return kNoSocket;
  }
#ifdef TCP_DEFER_ACCEPT
  if (options.acceptOnData) {
    // The system holds a silent connection back for this long, then hands
    // it over at its next handshake repeat.
    int holdSeconds = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &holdSeconds, sizeof holdSeconds);
  }
#endif
  *failure = ListenFailure::kNone;
  return fd;
}

std::uint16_t LocalPort(SocketHandle socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
}

AcceptResult Accept(SocketHandle listener, SocketHandle* client, std::string* peer) {
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&address), &length,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    int injected = 0;
    if (fd >= 0 && TakeInjectedAcceptFailure(&injected)) {
      ::close(fd);
      fd = -1;
      errno = injected;
    }
    if (fd >= 0) {
      try {
        *peer = FormatPeer(address);
      } catch (...) {
        ::close(fd);
        throw;
      }
      *client = fd;
      return AcceptResult::kAccepted;
    }
    switch (errno) {
      case EAGAIN: {
        struct pollfd entry = {Fd(listener), POLLIN, 0};
        int ready = ::poll(&entry, 1, -1);
        if (ready < 0 && errno != EINTR) return AcceptResult::kStopped;
        // After StopListening the listener reports an error or hang-up.
        if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL))) {
          return AcceptResult::kStopped;
        }
        continue;
      }
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
        continue;
      case EINVAL:  // what a listener that StopListening shut down reports
      case EBADF:
      case ENOTSOCK:
        return AcceptResult::kStopped;
      default:
        // Out of descriptors or memory, and the network errors that Linux
        // passes on from a connection that failed before it was taken
        // (ENETDOWN, EHOSTUNREACH, EPERM from a firewall rule...): the
        // listener goes on working.
        return AcceptResult::kTryLater;
    }
  }
}

void StopListening(SocketHandle listener) { ::shutdown(Fd(listener), SHUT_RDWR); }

namespace {

std::int64_t ReceiveWith(int flags, SocketHandle socket, char* buffer, std::size_t size,
                         int timeoutMs) {
  for (;;) {
    ssize_t got = ::recv(Fd(socket), buffer, size, flags);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitFor(Fd(socket), POLLIN, timeoutMs)) return -1;
  }
}

}  // namespace

std::int64_t Receive(SocketHandle socket, char* buffer, std::size_t size, int timeoutMs) {
  return ReceiveWith(0, socket, buffer, size, timeoutMs);
}

std::int64_t Peek(SocketHandle socket, char* buffer, std::size_t size, int timeoutMs) {
  return ReceiveWith(MSG_PEEK, socket, buffer, size, timeoutMs);
}

bool SendAll(SocketHandle socket, const char* data, std::size_t size, int stallTimeoutMs,
             bool moreFollows) {
  const int flags = MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0);
  std::size_t done = 0;
  while (done < size) {
    ssize_t sent = ::send(Fd(socket), data + done, size - done, flags);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitFor(Fd(socket), POLLOUT, stallTimeoutMs)) return false;
  }
  return true;
}

std::int64_t SendFileRange(SocketHandle socket, InputFile& file, std::uint64_t offset,
                           std::uint64_t count, int stallTimeoutMs,
                           std::atomic<std::uint64_t>* sentSoFar) {
  const int fileFd = static_cast<int>(file.NativeHandle());
  std::uint64_t done = 0;
  while (done < count) {
    off_t position = static_cast<off_t>(offset + done);
    std::uint64_t piece = count - done;
    if (piece > kSendFilePiece) piece = kSendFilePiece;
    ssize_t sent = ::sendfile(Fd(socket), fileFd, &position, static_cast<std::size_t>(piece));
    if (sent > 0) {
      done += static_cast<std::uint64_t>(sent);
      if (sentSoFar) AddSent(*sentSoFar, static_cast<std::uint64_t>(sent));
      continue;
    }
    if (sent == 0) return static_cast<std::int64_t>(done);  // the file ended early
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitFor(Fd(socket), POLLOUT, stallTimeoutMs)) return -1;
  }
  return static_cast<std::int64_t>(done);
}

std::optional<std::uint64_t> UnacknowledgedBytes(SocketHandle socket) {
#ifdef SIOCOUTQ
  // Linux: the bytes from the oldest unacknowledged one to the last queued.
  // Asks nothing of the socket's lock, so a send under way is never held up.
  int queued = 0;
  if (::ioctl(Fd(socket), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::uint64_t>(queued);
#else
  (void)socket;
  return std::nullopt;
#endif
}

bool Pause(SocketHandle socket, int milliseconds) {
  if (milliseconds > 0 && !MayWait()) return false;
  // No events asked for: poll reports only what always ends a wait, the
  // hang-up that Abort's shutdown of both directions causes and errors.
  struct pollfd entry = {Fd(socket), 0, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return true;
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

void ShutdownSend(SocketHandle socket) { ::shutdown(Fd(socket), SHUT_WR); }

void Abort(SocketHandle socket) { ::shutdown(Fd(socket), SHUT_RDWR); }

void Close(SocketHandle socket) {
  if (socket != kNoSocket) ::close(Fd(socket));
}

SocketHandle Connect(IpFamily family, const std::string& host, std::uint16_t port, int timeoutMs,
                     std::string* error, const std::string& sourceAddress) {
  StartSockets();
  const int domain = family == IpFamily::kV4 ? AF_INET : AF_INET6;
  addrinfo hints{};
  hints.ai_family = domain;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  if (::getaddrinfo(host.c_str(), service, &hints, &found) != 0 || found == nullptr) {
    *error = std::string(kCannotResolve) + " " + host;
    return kNoSocket;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  SocketHandle result = kNoSocket;
  *error = "connection refused";
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    if (!backend::BindSource<int, socklen_t>(fd, domain, sourceAddress)) {
      *error = "cannot use the source address " + sourceAddress;
      ::close(fd);
      continue;
    }
    int rc = ::connect(fd, candidate->ai_addr, candidate->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left > 0 && WaitFor(fd, POLLOUT, static_cast<int>(left))) {
        int failure = 0;
        socklen_t length = sizeof failure;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
        rc = failure == 0 ? 0 : -1;
      } else {
        *error = kConnectTimedOut;
      }
    }
    if (rc == 0) {
      result = fd;
      break;
    }
    ::close(fd);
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
