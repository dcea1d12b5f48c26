/*
 * Runs the echo service on a thread of its own for as long as the object lives, and builds the
 * URLs and raw requests that reach it. Listening comes before the thread starts, so the port is
 * known once the constructor returns. Outside Windows, a client can also bind to a chosen loopback
 * address before connecting, which makes the service see a different caller.
 */
#include "running_echo.h"

#include "common/url_host.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace nubrik::testing {

RunningEcho::RunningEcho(const echo::EchoLimits& limits, const std::vector<std::string>& addresses)
    : service_(limits), host_(UrlHost(addresses.front())) {
  std::string error;
  // Port 0 lets the system pick a free one. If listening fails, port_ stays 0 and no thread
  // starts, hence the joinable() test in the destructor.
  if (service_.Listen(addresses, 0, &error)) {
    port_ = service_.Port();
    runner_ = std::thread([this] { service_.Run(); });
  }
}

RunningEcho::~RunningEcho() {
  // Stop comes first because join waits for Run to return; destroying a thread still joinable
  // would end the process.
  service_.Stop();
  if (runner_.joinable()) runner_.join();
}

std::string RunningEcho::Url(const std::string& target) const { return UrlAt(host_, target); }

std::string RunningEcho::UrlAt(const std::string& host, const std::string& target) const {
  return "http://" + host + ":" + std::to_string(port_) + target;
}

std::string ReachRequest(std::uint16_t port, const std::string& extra) {
  return "GET /reach?port=" + std::to_string(port) +
         "&nonce=0123456789abcdef0123456789abcdef&answer=fedcba9876543210fedcba9876543210" + extra +
         " HTTP/1.1\r\nHost: echo\r\n\r\n";
}

#ifndef _WIN32
platform::SocketHandle ConnectFrom(const std::string& source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::kNoSocket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  // Binding first fixes the source address; the local port stays 0, so the system chooses it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return platform::kNoSocket;
  }
  // As the platform's own sockets are: its calls wait with poll.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

std::string FetchFrom(const std::string& source, std::uint16_t port, const std::string& request) {
  const platform::SocketHandle socket = ConnectFrom(source, port);
  if (socket == platform::kNoSocket) return "(no connection)";
  std::string answer;
  if (platform::SendAll(socket, request.data(), request.size(), 10'000)) {
    char buffer[4096];
    std::int64_t got;
    // Ends when Receive gives 0 or less, and whatever arrived until then is returned.
    while ((got = platform::Receive(socket, buffer, sizeof buffer, 20'000)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  platform::Close(socket);
  return answer;
}
#endif

}  // namespace nubrik::testing
