// libminiupnpc's IPv6 connections leave from the thread's request source:
// its connect is renamed at link time to our function, which binds them
// (a router in secure mode refuses a pinhole to any other source). Seen
// here through the library's own HTTP fetch, over IPv6 to an IPv4-mapped
// loopback address, which the system answers from 127.0.0.1 unless the
// socket was bound to another loopback address first. (Windows makes the
// library's sockets IPv6 only: tests/platform/win32_request_source_test.)
#include <miniupnpc/miniwget.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/upnp/request_source.h"

namespace nubrik::platform {
namespace {

// Answers one request over IPv4 loopback and keeps the caller's address.
class OneAnswer {
 public:
  OneAnswer() {
    ListenOptions options;
    options.address = "127.0.0.1";
    listener_ = Listen(options);
    port_ = LocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneAnswer() {
    StopListening(listener_);
    if (thread_.joinable()) thread_.join();
    Close(listener_);
  }
  OneAnswer(const OneAnswer&) = delete;
  OneAnswer& operator=(const OneAnswer&) = delete;

  std::string MappedUrl() const {
    return "http://[::ffff:127.0.0.1]:" + std::to_string(port_) + "/description.xml";
  }
  // The caller's address, once the answer has gone out: the serving thread
  // writes it, so it is read only after that thread has ended.
  std::string AwaitCaller() {
    if (thread_.joinable()) thread_.join();
    return caller_;
  }

 private:
  void Serve() {
    SocketHandle client = kNoSocket;
    if (Accept(listener_, &client, &caller_) != AcceptResult::kAccepted) return;
    char buffer[2048];
    Receive(client, buffer, sizeof buffer, 5000);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    SendAll(client, answer.data(), answer.size(), 5000);
    ShutdownSend(client);
    Close(client);
  }

  SocketHandle listener_ = kNoSocket;
  std::uint16_t port_ = 0;
  std::string caller_;
  std::thread thread_;
};

TEST(MiniupnpcRequestSource, TheLibrarysIPv6ConnectionsLeaveFromTheThreadsSource) {
  ASSERT_TRUE(StartSockets());
  struct Case {
    const char* source;
    const char* seen;
  };
  const Case cases[] = {
      {"", "127.0.0.1"},
      {"::ffff:127.0.0.2", "127.0.0.2"},
      // A source the socket cannot take leaves the choice to the system.
      {"2001:db8::5", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    OneAnswer server;
    upnp::SetRequestSource(c.source);
    int size = 0;
    int status = 0;
    void* body = miniwget(server.MappedUrl().c_str(), &size, 0, &status);
    upnp::SetRequestSource(std::string());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(body), static_cast<std::size_t>(size)), "ok");
    std::free(body);
    EXPECT_EQ(server.AwaitCaller(), c.seen);
  }
}

}  // namespace
}  // namespace nubrik::platform
