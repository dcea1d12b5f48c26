// The server on its own, with handlers written for each test: wire form,
// connection life, activation and deactivation, failures and limits.
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "http/file_answers.h"
#include "http/listener.h"
#include "http/worker_pool.h"
#include "platform/file_system.h"
#include "platform/thread.h"
#include "replaced_files.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace nubrik::http {
namespace {

using nubrik::testing::Fetch;
using nubrik::testing::LogWatcher;
using nubrik::testing::RawClient;
using nubrik::testing::Split;
using platform::IpFamily;

class HttpServerTest : public ::testing::Test {
 protected:
  // Every request is logged as "METHOD path" and every closing as
  // "Disconnect: peer"; `handler` then answers.
  void Start(CommandHandler handler = nullptr, ServerLimits limits = {}) {
    server_.SetDefaultPort(0);
    server_.SetLimits(limits);
    server_.SetOnCommandGet([this, handler](const RequestInfo& request, ResponseInfo& response) {
      log_.HandOver(request.PeerAddress + " " + request.Method + " " + request.DocumentPath);
      if (handler) handler(request, response);
    });
    server_.SetOnDisconnect([this](const ClosedConnection& closed) {
      log_.HandOver(DisconnectLogLine(closed.PeerAddress));
    });
    server_.SetActive(true);
    port_ = server_.BoundPort();
  }

  // A big sparse file, for transfers that last.
  std::string BigFile(std::uint64_t size) {
    std::string path = folder_.WriteFile("big.bin", "");
    std::filesystem::resize_file(path, size);
    return path;
  }

  nubrik::testing::TempFolder folder_;
  AccessLog log_;
  LogWatcher watcher_{log_};
  HttpServer server_;
  std::uint16_t port_ = 0;
};

TEST_F(HttpServerTest, WritesEachResponseFormExactly) {
  struct Case {
    const char* name;
    std::string request;
    CommandHandler handler;
    std::string answer;
  };
  const std::string file = folder_.WriteFile("f.bin", std::string("ab\0c", 4));
  const std::string empty = folder_.WriteFile("empty.bin", "");
  const Case cases[] = {
      {"untouched HEAD", "HEAD /x HTTP/1.1\r\n\r\n", nullptr,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Server: Indy/10.0.52\r\n\r\n"},
      {"untouched POST with a body", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", nullptr,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Server: Indy/10.0.52\r\n\r\n"},
      // The client keeps its side open for the answer: the last chunk ends
      // the request.
      {"chunked POST",
       "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", nullptr,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Server: Indy/10.0.52\r\n\r\n"},
      {"404 without body", "GET /x HTTP/1.1\r\n\r\n",
       [](const RequestInfo&, ResponseInfo& response) { response.SetStatusCode(404); },
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Server: Indy/10.0.52\r\n\r\n"},
      {"body gets its length", "GET /x HTTP/1.1\r\n\r\n",
       [](const RequestInfo&, ResponseInfo& response) { response.BodyText = "hello"; },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Content-Length: 5\r\nServer: Indy/10.0.52\r\n\r\nhello"},
      {"no content type", "GET /x HTTP/1.1\r\n\r\n",
       [](const RequestInfo&, ResponseInfo& response) {
         response.ContentType.clear();
         response.ContentLength = 0;
       },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nServer: Indy/10.0.52\r\n\r\n"},
      {"file", "GET /x HTTP/1.0\r\n\r\n",
       [file](const RequestInfo&, ResponseInfo& response) {
         response.ContentType = "application/octet-stream";
         testing::SendFileAt(response, file);
       },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
       "Content-Length: 4\r\nServer: Indy/10.0.52\r\n\r\n" +
           std::string("ab\0c", 4)},
      {"empty file", "GET /x HTTP/1.1\r\n\r\n",
       [empty](const RequestInfo&, ResponseInfo& response) {
         testing::SendFileAt(response, empty);
       },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Content-Length: 0\r\nServer: Indy/10.0.52\r\n\r\n"},
      {"lines of a file answer in their place", "GET /x HTTP/1.1\r\n\r\n",
       [](const RequestInfo&, ResponseInfo& response) {
         response.SetStatusCode(206);
         response.ContentRange = "bytes 1-2/4";
         response.AcceptRanges = "bytes";
         response.LastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
         response.ETag = "\"t\"";
         response.BodyText = "b";
       },
       "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Content-Length: 1\r\nContent-Range: bytes 1-2/4\r\nAccept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nETag: \"t\"\r\n"
       "Server: Indy/10.0.52\r\n\r\nb"},
      {"part of a file", "GET /x HTTP/1.1\r\n\r\n",
       [file](const RequestInfo&, ResponseInfo& response) {
         response.SetStatusCode(206);
         response.SendFile(*platform::Files().OpenForReading(file), 1, 2);
       },
       "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Content-Length: 2\r\nServer: Indy/10.0.52\r\n\r\n" +
           std::string("b\0", 2)},
      {"HEAD without the body", "HEAD /x HTTP/1.1\r\n\r\n",
       [](const RequestInfo&, ResponseInfo& response) { response.BodyText = "hello"; },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Content-Length: 5\r\nServer: Indy/10.0.52\r\n\r\n"},
      {"HEAD without the file", "HEAD /x HTTP/1.1\r\n\r\n",
       [file](const RequestInfo&, ResponseInfo& response) { testing::SendFileAt(response, file); },
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Content-Length: 4\r\nServer: Indy/10.0.52\r\n\r\n"},
      {"HEAD without the error's text", "HEAD /x HTTP/1.1\r\n\r\n",
       [](const RequestInfo&, ResponseInfo&) { throw HandlerError("broken"); },
       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Content-Length: 6\r\nServer: Indy/10.0.52\r\n\r\n"},
      {"handler error becomes 500", "GET /x HTTP/1.1\r\n\r\n",
       [](const RequestInfo&, ResponseInfo& response) {
         response.ContentType = "text/plain";
         throw HandlerError("broken");
       },
       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
       "Content-Length: 6\r\nServer: Indy/10.0.52\r\n\r\nbroken"},
  };
  CommandHandler current;
  Start([&current](const RequestInfo& request, ResponseInfo& response) {
    if (current) current(request, response);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = c.handler;
    EXPECT_EQ(Fetch(port_, c.request), c.answer);
  }
}

TEST_F(HttpServerTest, HandsOverMethodPathAndPeer) {
  struct Case {
    std::string request;
    std::string logged;
  };
  const Case cases[] = {
      {"get /a%20b.txt?q=1 HTTP/1.0\r\n\r\n", "127.0.0.1 GET /a b.txt"},
      {"Head /x\\y HTTP/1.1\r\n\r\n", "127.0.0.1 HEAD /x/y"},
      {"POST http://h:1/p/q.txt HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "127.0.0.1 POST /p/q.txt"},
      {"GET /\r\n\r\n", "127.0.0.1 GET "},
  };
  Start();
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string answer = Fetch(port_, c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    ASSERT_TRUE(watcher_.WaitFor(seen + 2));
    EXPECT_EQ(watcher_.Lines()[seen], c.logged);
    EXPECT_EQ(watcher_.Lines()[seen + 1], "Disconnect: 127.0.0.1");
    seen += 2;
  }
  EXPECT_EQ(watcher_.Lines().size(), seen);
}

TEST_F(HttpServerTest, LeavesUnansweredRequestsWithOnlyTheDisconnect) {
  const std::string cases[] = {
      "OPTIONS / HTTP/1.1\r\n\r\n",
      "PUT /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
      "GARBAGE\r\n\r\n",
      "\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n",  // breaks off inside the head
      "",                               // connects and closes
  };
  Start();
  std::size_t expected = 0;
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    RawClient client(port_);
    ASSERT_TRUE(client.Connected());
    client.Send(request);
    client.ShutdownSend();
    bool ended = false;
    EXPECT_EQ(client.ReadToEnd(&ended), "");
    EXPECT_TRUE(ended);
    ASSERT_TRUE(watcher_.WaitFor(++expected));
  }
  for (const std::string& line : watcher_.Lines()) EXPECT_EQ(line, "Disconnect: 127.0.0.1");
}

TEST_F(HttpServerTest, AnswersOnlyTheFirstOfBackToBackRequestsIntact) {
  // Enough bytes that a reset caused by the unread second request would
  // destroy part of the answer.
  const std::string content(300000, 'z');
  const std::string file = folder_.WriteFile("f.bin", content);
  Start(
      [file](const RequestInfo&, ResponseInfo& response) { testing::SendFileAt(response, file); });
  const std::string requests[] = {
      "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
      "POST /1 HTTP/1.1\r\nContent-Length: 1\r\n\r\nx" + std::string(100000, 'y'),
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 20));
    RawClient client(port_);
    ASSERT_TRUE(client.Send(request));
    bool ended = false;
    std::string answer = client.ReadToEnd(&ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(Split(answer).body.size(), content.size());
    EXPECT_EQ(Split(answer).body, content);
  }
  ASSERT_TRUE(watcher_.WaitFor(4));
  EXPECT_EQ(watcher_.Lines().size(), 4u);  // one request and one disconnect each
}

TEST_F(HttpServerTest, ClosesWithoutWaitingForAClientThatSentOnlyItsRequest) {
  // A client that reads its answer and keeps its end open must not hold the
  // connection for the whole time given to one that sent more.
  ServerLimits limits;
  limits.lingerMs = 60000;
  Start([](const RequestInfo&, ResponseInfo& response) { response.BodyText = "hi"; }, limits);
  RawClient client(port_);
  ASSERT_TRUE(client.Send("GET /x HTTP/1.1\r\n\r\n"));
  bool ended = false;
  EXPECT_EQ(Split(client.ReadToEnd(&ended)).body, "hi");
  EXPECT_TRUE(ended);
  ASSERT_TRUE(watcher_.WaitFor(2, 10000));  // while the client is still open
  EXPECT_EQ(watcher_.Lines()[1], "Disconnect: 127.0.0.1");
}

TEST_F(HttpServerTest, GivesAnIPv6PeerItsEightGroups) {
  if (!platform::HasIPv6()) GTEST_SKIP() << "no IPv6 on this system";
  Start();
  ASSERT_NE(server_.BoundPortV6(), 0);
  {
    RawClient client(server_.BoundPortV6(), IpFamily::kV6);
    if (!client.Connected()) GTEST_SKIP() << "no IPv6 loopback";
    client.Send("GET /six HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 200 OK"));
  }
  ASSERT_TRUE(watcher_.WaitFor(2));
  EXPECT_EQ(watcher_.Lines()[0], "0:0:0:0:0:0:0:1 GET /six");
  EXPECT_EQ(watcher_.Lines()[1], "Disconnect: 0:0:0:0:0:0:0:1");
}

TEST_F(HttpServerTest, FailsToBindATakenPortAndSucceedsOnceItIsFree) {
  std::vector<IpFamily> families = {IpFamily::kV4};
  if (platform::HasIPv6()) families.push_back(IpFamily::kV6);
  for (IpFamily family : families) {
    SCOPED_TRACE(family == IpFamily::kV4 ? "IPv4 taken" : "IPv6 taken");
    platform::ListenOptions options;
    options.family = family;
    platform::SocketHandle occupant = platform::Listen(options);
    ASSERT_NE(occupant, platform::kNoSocket);
    const std::uint16_t port = platform::LocalPort(occupant);

    server_.SetDefaultPort(port);
    try {
      server_.SetActive(true);
      ADD_FAILURE() << "activation succeeded on a taken port";
    } catch (const ActivationError& error) {
      EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(server_.Active());

    if (family == IpFamily::kV6) {
      // The IPv4 socket made before the failure has been released.
      options.family = IpFamily::kV4;
      options.port = port;
      platform::SocketHandle v4 = platform::Listen(options);
      EXPECT_NE(v4, platform::kNoSocket);
      platform::Close(v4);
    }

    platform::Close(occupant);
    server_.SetActive(true);
    EXPECT_TRUE(server_.Active());
    EXPECT_EQ(server_.BoundPort(), port);
    EXPECT_TRUE(Fetch(port, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
    server_.SetActive(false);
  }
}

TEST_F(HttpServerTest, TellsAPortDeniedByTheSystemFromOneInUse) {
  // CI runs with every privilege: the refusal comes through the seam.
  struct BindCase {
    const char* what;
    int systemError;
    bool denied;
  };
#ifdef _WIN32
  const BindCase cases[] = {{"access denied", 10013 /* WSAEACCES */, true},
                            {"in use", 10048 /* WSAEADDRINUSE */, false}};
#else
  const BindCase cases[] = {{"no privilege", EACCES, true}, {"in use", EADDRINUSE, false}};
#endif
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.what);
    server_.SetDefaultPort(80);
    platform::InjectBindFailuresForTesting(c.systemError, 1);
    try {
      server_.SetActive(true);
      ADD_FAILURE() << "activation succeeded";
    } catch (const PortDeniedError& error) {
      EXPECT_TRUE(c.denied);
      EXPECT_EQ(error.Port(), 80);
    } catch (const ActivationError& error) {
      EXPECT_FALSE(c.denied);
      EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
    platform::InjectBindFailuresForTesting(0, 0);
    EXPECT_FALSE(server_.Active());
    // Nothing was kept: the next activation binds.
    server_.SetDefaultPort(0);
    server_.SetActive(true);
    EXPECT_TRUE(server_.Active());
    server_.SetActive(false);
  }
}

TEST_F(HttpServerTest, RestartsOnTheSamePortRightAfterServing) {
  Start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(Fetch(port_, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
    server_.SetActive(false);
    server_.SetDefaultPort(port_);
    ASSERT_NO_THROW(server_.SetActive(true));
  }
}

TEST_F(HttpServerTest, DeactivationCutsATransferAndWaitsForItsDisconnect) {
  const std::uint64_t size = 1ull << 30;
  const std::string file = BigFile(size);
  Start(
      [file](const RequestInfo&, ResponseInfo& response) { testing::SendFileAt(response, file); });
  RawClient client(port_);
  client.Send("GET /big HTTP/1.1\r\n\r\n");
  // The transfer is under way once the first bytes have arrived; the client
  // then stops reading, so the server is stuck in a send.
  ASSERT_GE(client.ReadAtLeast(100000).size(), 100000u);

  server_.SetActive(false);
  // Returned: the connection's disconnect has run already.
  std::vector<std::string> lines = log_.Drain();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Disconnect: 127.0.0.1");

  bool ended = false;
  std::string rest = client.ReadToEnd(&ended);
  EXPECT_TRUE(ended);
  EXPECT_LT(rest.size(), size);
}

TEST_F(HttpServerTest, GoesOnWhenAClientResetsDuringATransfer) {
  const std::string file = BigFile(256ull << 20);
  Start([file](const RequestInfo& request, ResponseInfo& response) {
    if (request.DocumentPath == "/big") testing::SendFileAt(response, file);
  });
  {
    RawClient client(port_);
    client.Send("GET /big HTTP/1.1\r\n\r\n");
    ASSERT_GE(client.ReadAtLeast(100000).size(), 100000u);
  }  // closed with unread data: the server's next send meets a reset
  ASSERT_TRUE(watcher_.WaitFor(2));
  EXPECT_EQ(watcher_.Lines()[1], "Disconnect: 127.0.0.1");
  EXPECT_TRUE(Fetch(port_, "GET /small HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
}

TEST_F(HttpServerTest, DeactivationWaitsForRunningHandlers) {
  std::atomic<bool> inHandler{false};
  std::atomic<bool> handlerDone{false};
  Start([&](const RequestInfo&, ResponseInfo&) {
    inHandler = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    handlerDone = true;
  });
  RawClient client(port_);
  client.Send("GET / HTTP/1.1\r\n\r\n");
  while (!inHandler) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_.SetActive(false);
  EXPECT_TRUE(handlerDone);
  std::vector<std::string> lines = log_.Drain();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Disconnect: 127.0.0.1");
}

#ifndef _WIN32
// On Windows the open file refuses writers, so it cannot shrink while sent.
TEST_F(HttpServerTest, EndsTheConnectionWhenTheFileShrinksWhileSent) {
  const std::string content(200000, 'q');
  const std::string file = folder_.WriteFile("f.bin", content);
  Start(
      [file](const RequestInfo&, ResponseInfo& response) { testing::SendFileAt(response, file); });
  // The size is taken from the open file, which then loses half its bytes.
  nubrik::testing::ReplacedFiles shrinking([](const std::string& path) {
    auto opened = platform::NativeFiles().OpenForReading(path);
    std::filesystem::resize_file(path, 100000);
    return opened;
  });
  RawClient client(port_);
  client.Send("GET / HTTP/1.1\r\n\r\n");
  bool ended = false;
  std::string answer = client.ReadToEnd(&ended);
  EXPECT_TRUE(ended);
  EXPECT_NE(answer.find("Content-Length: 200000\r\n"), std::string::npos);
  EXPECT_EQ(Split(answer).body, std::string(100000, 'q'));
}
#endif

// Clients that have sent only part of their request: each holds the thread
// that took it, waiting for the rest.
std::vector<std::unique_ptr<RawClient>> StalledClients(std::uint16_t port, int count) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    clients.back()->Send("GET /stalled HTTP/1.1\r\n");
  }
  return clients;
}

TEST_F(HttpServerTest, KeepsAcceptingWhileMoreClientsWaitThanThreadsWereStarted) {
  Start();
  auto stalled = StalledClients(port_, 3 * WorkerPool::kSpareWaiting);
  EXPECT_TRUE(Fetch(port_, "GET /next HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
  // Each waiting client kept a thread of its own and is answered in the end.
  for (auto& client : stalled) {
    client->Send("\r\n");
    EXPECT_TRUE(client->ReadToEnd().starts_with("HTTP/1.1 200 OK"));
  }
}

// Holds handlers until it opens (at the latest when it goes out of scope).
class Gate {
 public:
  ~Gate() { Open(); }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST_F(HttpServerTest, ClosesConnectionsBeyondTheLimitOfOneAddressAtOnce) {
  Gate gate;
  Start([&gate](const RequestInfo& request, ResponseInfo&) {
    if (request.DocumentPath != "/held") return;
    // Held like a slow download: the thread waits, so others accept.
    platform::MayWait();
    gate.Wait();
  });
  const int most = ServerLimits{}.maxConnectionsPerAddress;
  ASSERT_EQ(most, 16);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < most; ++i) {
    held.push_back(std::make_unique<RawClient>(port_));
    held.back()->Send("GET /held HTTP/1.1\r\n\r\n");
  }
  ASSERT_TRUE(watcher_.WaitFor(most));  // each is in its handler

  // One more from the same address: closed at once, unanswered, unlogged.
  RawClient beyond(port_);
  beyond.Send("GET /beyond HTTP/1.1\r\n\r\n");
  bool ended = false;
  EXPECT_EQ(beyond.ReadToEnd(&ended, 5000), "");
  EXPECT_TRUE(ended);
  // Another address is served meanwhile.
  EXPECT_TRUE(Fetch(port_, "GET /other HTTP/1.1\r\n\r\n", IpFamily::kV4, "127.0.0.2")
                  .starts_with("HTTP/1.1 200 OK"));

  gate.Open();
  for (auto& client : held) EXPECT_TRUE(client->ReadToEnd().starts_with("HTTP/1.1 200 OK"));
  held.clear();
  // The held requests with their disconnects, and the other address's pair.
  ASSERT_TRUE(watcher_.WaitFor(2 * most + 2));
  // Once its connections have ended, the address is served again.
  EXPECT_TRUE(Fetch(port_, "GET /again HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
  ASSERT_TRUE(watcher_.WaitFor(2 * most + 4));
  for (const std::string& line : watcher_.Lines()) {
    EXPECT_EQ(line.find("beyond"), std::string::npos);
  }
  EXPECT_EQ(watcher_.Lines()[most], "127.0.0.2 GET /other");
}

TEST_F(HttpServerTest, RefusesALongBodyBeforeItsHeaderWhenNoThreadIsLeft) {
  // What the thread's observer answers when no other thread accepts and
  // none can be started.
  struct Refusing final : platform::WaitObserver {
    bool BeforeWaiting() override { return false; }
  };
  static Refusing refusing;
  const std::string big = BigFile(1 << 20);
  const std::string small = folder_.WriteFile("small.bin", "small");
  Start([&](const RequestInfo& request, ResponseInfo& response) {
    platform::ObserveWaits(&refusing);
    response.ContentType = "application/octet-stream";
    response.ETag = "\"t\"";
    if (request.DocumentPath == "/big") {
      testing::SendFileAt(response, big);
    } else if (request.DocumentPath == "/page") {
      response.BodyText = std::string(100000, 'p');
    } else {
      testing::SendFileAt(response, small);
    }
  });
  // Refused before anything went out, so the client never sees a 200 whose
  // body is cut.
  const std::string unavailable =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n"
      "Server: Indy/10.0.52\r\n\r\n";
  EXPECT_EQ(Fetch(port_, "GET /big HTTP/1.1\r\n\r\n"), unavailable);
  EXPECT_EQ(Fetch(port_, "GET /page HTTP/1.1\r\n\r\n"), unavailable);
  // A body that the system's buffers take at once, and HEAD, which has none,
  // need no thread.
  EXPECT_EQ(Split(Fetch(port_, "GET /small HTTP/1.1\r\n\r\n")).body, "small");
  EXPECT_TRUE(Fetch(port_, "HEAD /big HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
  // Under a speed limit even a small file body may wait for its turn.
  server_.SetActive(false);
  server_.SetRateLimits({1 << 20, 0});
  server_.SetActive(true);
  port_ = server_.BoundPort();
  EXPECT_EQ(Fetch(port_, "GET /small HTTP/1.1\r\n\r\n"), unavailable);
}

#ifndef _WIN32
// Here the server takes a connection only once its request has arrived, so
// a client that sends its request whole is served without waiting.
std::atomic<int> g_threadsStarted{0};
bool CountAndStart(std::function<void()>& body, std::size_t stackBytes) {
  ++g_threadsStarted;
  return platform::StartNativeThread(body, stackBytes);
}
bool FailToStart(std::function<void()>&, std::size_t) { return false; }

TEST_F(HttpServerTest, StartsNoThreadForConnectionsThatNeverWait) {
  // Answers that take a while to make, on busy threads: the connections
  // behind them wait in the system's queue, not each on a thread of its own.
  Start([](const RequestInfo&, ResponseInfo& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    response.BodyText = "made";
  });
  g_threadsStarted = 0;
  platform::SetThreadStarterForTesting(&CountAndStart);
  constexpr int kClients = 4 * WorkerPool::kSpareWaiting;
  constexpr int kRequestsEach = 5;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      for (int j = 0; j < kRequestsEach; ++j) {
        if (Fetch(port_, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK")) ++answered;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  platform::SetThreadStarterForTesting(nullptr);
  EXPECT_EQ(answered, kClients * kRequestsEach);
  // A rare client held up between connecting and sending may cost one.
  EXPECT_LT(g_threadsStarted, WorkerPool::kSpareWaiting);
}

TEST_F(HttpServerTest, GoesOnAcceptingWhenNoThreadCanBeStarted) {
  ServerLimits limits;
  limits.headDeadlineMs = 60000;  // longer than the client below waits
  Start(nullptr, limits);
  platform::SetThreadStarterForTesting(&FailToStart);
  // More stalled clients than threads: a thread that would wait while no
  // other accepts, with no thread to start, ends its connection unanswered
  // and accepts again.
  auto stalled = StalledClients(port_, WorkerPool::kSpareWaiting + 2);
  EXPECT_TRUE(Fetch(port_, "GET /next HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
  platform::SetThreadStarterForTesting(nullptr);
  const std::vector<std::string>& lines = watcher_.Lines();
  auto next = std::find(lines.begin(), lines.end(), "127.0.0.1 GET /next");
  ASSERT_NE(next, lines.end());
  EXPECT_NE(std::find(lines.begin(), next, "Disconnect: 127.0.0.1"), next);
}
#endif

TEST_F(HttpServerTest, GoesOnAcceptingAfterAnyAcceptFailure) {
  // What the system reports for a connection that failed between its
  // arrival and its acceptance: a network that went down, a host that
  // cannot be reached, a firewall rule, no buffers or descriptors left.
#ifdef _WIN32
  const int failures[] = {WSAENETDOWN, WSAEHOSTUNREACH, WSAEACCES, WSAENOBUFS, WSAEMFILE};
#else
  const int failures[] = {ENETDOWN, EHOSTUNREACH, EPERM, ENOBUFS, EMFILE};
#endif
  // More failures in a row than threads wait: each of them must go on.
  const int kInARow = 20;
  Start();
  EXPECT_TRUE(Fetch(port_, "GET /first HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
  for (int failure : failures) {
    SCOPED_TRACE(failure);
    platform::InjectAcceptFailuresForTesting(failure, kInARow);
    for (int i = 0; i < kInARow; ++i) {
      RawClient client(port_);
      client.Send("GET /dropped HTTP/1.1\r\n\r\n");
      bool ended = false;
      EXPECT_EQ(client.ReadToEnd(&ended, 5000), "");
      ASSERT_TRUE(ended) << "connection " << i << " was never accepted";
    }
    EXPECT_TRUE(Fetch(port_, "GET /served HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
  }
  platform::InjectAcceptFailuresForTesting(0, 0);
  // The dropped connections never reached the server's handlers.
  const std::size_t served = 1 + std::size(failures);
  ASSERT_TRUE(watcher_.WaitFor(2 * served));
  for (const std::string& line : watcher_.Lines()) {
    EXPECT_EQ(line.find("dropped"), std::string::npos);
  }
}

TEST_F(HttpServerTest, GoesOnServingWhenTheDisconnectHandlerFails) {
  // Out of memory for a log line included: a failure ends only the
  // connection that has ended already.
  const std::function<void()> failures[] = {
      [] { throw std::runtime_error("log closed"); },
      [] { throw std::bad_alloc(); },
      [] { throw 42; },
  };
  std::atomic<std::size_t> disconnects{0};
  server_.SetDefaultPort(0);
  server_.SetOnCommandGet(
      [](const RequestInfo&, ResponseInfo& response) { response.BodyText = "served"; });
  server_.SetOnDisconnect(
      [&](const ClosedConnection&) { failures[disconnects++ % std::size(failures)](); });
  server_.SetActive(true);
  const std::size_t rounds = 3 * std::size(failures);
  for (std::size_t i = 0; i < rounds; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Split(Fetch(server_.BoundPort(), "GET /x HTTP/1.1\r\n\r\n")).body, "served");
  }
  server_.SetActive(false);  // waits for every disconnect handler
  EXPECT_EQ(disconnects, rounds);
}

#ifndef _WIN32
// Connections from a child process, whose descriptors do not count against
// this process's limit: each sends the start of a request and then nothing,
// until Release(). Forked before the server starts, while this process has
// no other thread.
class ConnectionHoard {
 public:
  ConnectionHoard() {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      RunChild(toChild[0], fromChild[1]);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
  }
  ~ConnectionHoard() { Release(); }

  // Opens connections to `port` until `most` are open or one is not taken
  // within two seconds (the server is full); returns how many are open.
  int Open(std::uint16_t port, int most) {
    int request[2] = {port, most};
    int opened = 0;
    if (::write(toChild_, request, sizeof request) != sizeof request ||
        ::read(fromChild_, &opened, sizeof opened) != sizeof opened) {
      return 0;
    }
    return opened;
  }
  // The child ends, and with it every connection.
  void Release() {
    if (child_ <= 0) return;
    ::close(toChild_);
    ::close(fromChild_);
    ::waitpid(child_, nullptr, 0);
    child_ = 0;
  }

 private:
  [[noreturn]] static void RunChild(int input, int output) {
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    int request[2] = {0, 0};
    if (::read(input, request, sizeof request) != sizeof request) ::_exit(1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(request[0]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char kStart[] = "GET /hoarded HTTP/1.1\r\n";
    int opened = 0;
    while (opened < request[1]) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
          errno != EINPROGRESS) {
        break;
      }
      struct pollfd writable = {fd, POLLOUT, 0};
      // A short listen queue can delay a connection by one repeated
      // handshake (a second) even while the server keeps up.
      if (::poll(&writable, 1, 2000) != 1 ||
          ::send(fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL) < 0) {
        break;
      }
      ++opened;
    }
    (void)!::write(output, &opened, sizeof opened);
    char released;
    (void)!::read(input, &released, 1);
    ::_exit(0);
  }

  pid_t child_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

// Sets this process's soft descriptor limit for the life of the object.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  struct rlimit saved_;
};

TEST_F(HttpServerTest, Answers503WhileDescriptorsRunShortAndServesFilesAfterwards) {
  // Many clients at once, as from many addresses: before descriptors run
  // out, a new connection is refused with a short 503, never answered 500
  // because its file could not be opened.
  ConnectionHoard hoard;
  const std::string file = folder_.WriteFile("f.bin", "content");
  SoftDescriptorLimit limit(64);
  ServerLimits limits;
  limits.maxConnectionsPerAddress = 0;
  Start([file](const RequestInfo&, ResponseInfo& response) { testing::SendFileAt(response, file); },
        limits);
  EXPECT_GE(hoard.Open(port_, 200), 64);
  EXPECT_EQ(Fetch(port_, "GET /f.bin HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n"
            "Server: Indy/10.0.52\r\n\r\n");
  hoard.Release();

  // Linux reserves a descriptor for each thread that waits in accept. The
  // threads left over from the burst must not go on holding them all, or
  // every file open fails for good.
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    answer = Fetch(port_, "GET /f.bin HTTP/1.1\r\n\r\n");
    if (answer.starts_with("HTTP/1.1 200 OK")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_EQ(Split(answer).body, "content");
}
#endif

TEST_F(HttpServerTest, EndsStalledClientsWhileServingOthers) {
  const std::string file = BigFile(256ull << 20);
  ServerLimits limits;
  limits.headDeadlineMs = 3000;
  limits.bodyDeadlineMs = 3000;
  limits.idleTimeoutMs = 3000;
  Start(
      [file](const RequestInfo& request, ResponseInfo& response) {
        if (request.DocumentPath == "/big") testing::SendFileAt(response, file);
      },
      limits);

  RawClient silent(port_);
  RawClient trickling(port_);
  RawClient bodyTrickling(port_);
  RawClient notReading(port_);
  ASSERT_TRUE(silent.Connected() && trickling.Connected() && bodyTrickling.Connected() &&
              notReading.Connected());
  notReading.Send("GET /big HTTP/1.1\r\n\r\n");
  ASSERT_GE(notReading.ReadAtLeast(1000).size(), 1000u);  // then it stops reading
  bodyTrickling.Send("GET /slow-body HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // Neither ever stalls: a byte of the head, and one of the body, every
    // half second until the test ends.
    const std::string request = "GET /never-complete HTTP/1.1\r\nHost: x\r\n\r\n";
    for (std::size_t i = 0; !stop; ++i) {
      if (i < request.size()) trickling.Send(request.substr(i, 1));
      bodyTrickling.Send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  // Another client is served at once, while the four hang on.
  EXPECT_TRUE(Fetch(port_, "GET /small HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));

  bool ended = false;
  EXPECT_EQ(silent.ReadToEnd(&ended), "");
  EXPECT_TRUE(ended);
  EXPECT_EQ(trickling.ReadToEnd(&ended), "");
  EXPECT_TRUE(ended);
  EXPECT_EQ(bodyTrickling.ReadToEnd(&ended), "");
  EXPECT_TRUE(ended);
  stop = true;
  trickle.join();
  // The stalled download: 1 for the request to /big, 1 for /small, and one
  // disconnect for each of the five clients.
  ASSERT_TRUE(watcher_.WaitFor(7));
  std::size_t disconnects = 0;
  for (const std::string& line : watcher_.Lines()) {
    EXPECT_EQ(line.find("never-complete"), std::string::npos);
    EXPECT_EQ(line.find("slow-body"), std::string::npos);
    if (line == "Disconnect: 127.0.0.1") ++disconnects;
  }
  EXPECT_EQ(disconnects, 5u);
}

TEST(ListenerTest, HoldsABurstOfConnectionsUntilTheyAreAccepted) {
  struct Listeners {
    std::vector<platform::SocketHandle> sockets = OpenListeners(0);
    ~Listeners() {
      for (platform::SocketHandle socket : sockets) platform::Close(socket);
    }
  } listeners;
  const platform::SocketHandle listener = listeners.sockets[0];
  const std::uint16_t port = platform::LocalPort(listener);
  // Far more clients than a short queue holds connect and send their
  // requests while nothing accepts. A full queue would drop the later ones,
  // which would then connect only after a second or more (or, on Windows, be
  // refused).
  constexpr int kClients = 64;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->Connected());
    ASSERT_TRUE(clients.back()->Send("GET / HTTP/1.1\r\n\r\n"));
  }
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    platform::SocketHandle accepted = platform::kNoSocket;
    std::string peer;
    ASSERT_EQ(platform::Accept(listener, &accepted, &peer), platform::AcceptResult::kAccepted);
    char request[64];
    EXPECT_GT(platform::Receive(accepted, request, sizeof request, 5000), 0);
    platform::Close(accepted);
  }
}

}  // namespace
}  // namespace nubrik::http
