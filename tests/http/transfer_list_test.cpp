// The server's list of the file bodies it sends, read as the front ends
// read it, and the speed limits seen from a client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "http/file_answers.h"
#include "http/http_server.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace nubrik::http {
namespace {

using nubrik::testing::RawClient;
using nubrik::testing::Split;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBigSize = 64 << 20;
const char kGetBig[] = "GET /big HTTP/1.1\r\n\r\n";
// Long enough to wait for its delivery, short enough to fit in the
// server's send buffer on loopback, which starts at megabytes.
constexpr std::uint64_t kMidSize = 512 << 10;
const char kGetMid[] = "GET /mid HTTP/1.1\r\n\r\n";

class TransferListTest : public ::testing::Test {
 protected:
  // "/big" answers a large file under the key "big.bin", "/mid" a smaller
  // one under "mid.bin", "/text" a body of text; anything else is left
  // untouched.
  void Start(const RateLimits& limits = {}) {
    big_ = folder_.WriteFile("big.bin", "");
    std::filesystem::resize_file(big_, kBigSize);
    mid_ = folder_.WriteFile("mid.bin", "");
    std::filesystem::resize_file(mid_, kMidSize);
    server_.SetDefaultPort(0);
    server_.SetRateLimits(limits);
    server_.SetEndedTransfersKept(std::chrono::minutes(1));
    server_.SetOnDisconnect([this](const ClosedConnection&) { ++disconnects_; });
    server_.SetOnCommandGet([this](const RequestInfo& request, ResponseInfo& response) {
      ++requests_;
      if (request.DocumentPath == "/big") {
        response.Key = "big.bin";
        testing::SendFileAt(response, big_);
      } else if (request.DocumentPath == "/mid") {
        response.Key = "mid.bin";
        testing::SendFileAt(response, mid_);
      } else if (request.DocumentPath == "/text") {
        response.BodyText = std::string(100000, 't');
      }
    });
    server_.SetActive(true);
    port_ = server_.BoundPort();
  }

  // Waits until `ready` holds for the list; false when it never does.
  bool WaitForList(const std::function<bool(const std::vector<Transfer>&)>& ready,
                   std::vector<Transfer>* list = nullptr) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<Transfer> transfers = server_.Transfers();
      if (ready(transfers)) {
        if (list) *list = std::move(transfers);
        return true;
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Once every connection has ended, lets the ended transfers go at once
  // and waits for the list to empty.
  bool WaitForEmptyList() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (disconnects_ < requests_ && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server_.SetEndedTransfersKept(std::chrono::milliseconds(0));
    const bool emptied =
        WaitForList([](const std::vector<Transfer>& transfers) { return transfers.empty(); });
    server_.SetEndedTransfersKept(std::chrono::minutes(1));
    return emptied;
  }
  // The one transfer listed, once `ready` holds for it.
  std::optional<Transfer> WaitForOne(const std::function<bool(const Transfer&)>& ready) {
    std::vector<Transfer> list;
    if (!WaitForList(
            [&](const std::vector<Transfer>& transfers) {
              return transfers.size() == 1 && ready(transfers[0]);
            },
            &list)) {
      return std::nullopt;
    }
    return list[0];
  }

  nubrik::testing::TempFolder folder_;
  std::string big_;
  std::string mid_;
  std::atomic<int> requests_{0};
  std::atomic<int> disconnects_{0};
  HttpServer server_;
  std::uint16_t port_ = 0;
};

TEST_F(TransferListTest, ARunningDownloadIsListedWithItsProgressAndLeavesWhenItEnds) {
  Start();
  const auto before = Clock::now();
  RawClient client(port_);
  ASSERT_TRUE(client.Send(kGetBig));
  std::string received = client.ReadAtLeast(100000);
  // The client stops reading: the body waits with the system's buffers full.
  std::optional<Transfer> listed = WaitForOne([](const Transfer& t) { return t.Sent > 0; });
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->PeerAddress, "127.0.0.1");
  EXPECT_EQ(listed->Key, "big.bin");
  EXPECT_EQ(listed->Length, kBigSize);
  EXPECT_EQ(listed->End, TransferEnd::kRunning);
  EXPECT_LT(listed->Sent, kBigSize);
  EXPECT_GE(listed->Started, before);
  EXPECT_LE(listed->Started, Clock::now());

  // Progress moves as the client reads on.
  received += client.ReadAtLeast(received.size() + 4 * listed->Sent);
  const std::uint64_t earlier = listed->Sent;
  std::optional<Transfer> later =
      WaitForOne([earlier](const Transfer& t) { return t.Sent > earlier; });
  ASSERT_TRUE(later);
  EXPECT_EQ(later->Id, listed->Id);
  EXPECT_EQ(later->Started, listed->Started);

  bool ended = false;
  received += client.ReadToEnd(&ended);
  ASSERT_TRUE(ended);
  EXPECT_EQ(Split(received).body.size(), kBigSize);
  std::optional<Transfer> whole =
      WaitForOne([](const Transfer& t) { return t.End != TransferEnd::kRunning; });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->End, TransferEnd::kWhole);
  EXPECT_EQ(whole->Sent, kBigSize);
  EXPECT_GE(whole->Ended, whole->Started);
  // Shown ended for a moment, then gone.
  EXPECT_EQ(server_.Transfers().size(), 1u);
  EXPECT_TRUE(WaitForEmptyList());
}

TEST_F(TransferListTest, ACutDownloadIsToldApartFromAWholeOne) {
  struct Case {
    const char* name;
    // Ends the transfer before its end: true when the client saw the end.
    std::function<bool(HttpServer&, std::unique_ptr<RawClient>&, std::uint64_t id)> cut;
  };
  const Case cases[] = {
      {"the client goes",
       [](HttpServer&, std::unique_ptr<RawClient>& client, std::uint64_t) {
         client.reset();
         return true;
       }},
      {"cut from the list",
       [](HttpServer& server, std::unique_ptr<RawClient>& client, std::uint64_t id) {
         if (!server.Cut(id)) return false;
         bool ended = false;
         std::string rest = client->ReadToEnd(&ended);
         // Fewer bytes than announced, then the end.
         return ended && rest.size() < kBigSize;
       }},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_unique<RawClient>(port_);
    ASSERT_TRUE(client->Send(kGetBig));
    client->ReadAtLeast(1);
    std::optional<Transfer> running = WaitForOne([](const Transfer& t) { return t.Sent > 0; });
    ASSERT_TRUE(running);
    EXPECT_TRUE(c.cut(server_, client, running->Id));
    std::optional<Transfer> cut =
        WaitForOne([](const Transfer& t) { return t.End != TransferEnd::kRunning; });
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->Id, running->Id);
    EXPECT_EQ(cut->End, TransferEnd::kCut);
    EXPECT_LT(cut->Sent, kBigSize);
    // Only a running transfer can be cut.
    EXPECT_FALSE(server_.Cut(cut->Id));
    EXPECT_TRUE(WaitForEmptyList());
  }
  EXPECT_FALSE(server_.Cut(12345));
}

#ifndef _WIN32
// A client that reads only when told to, through a small receive buffer: of
// what the server hands to its system, nearly all then waits in the
// server's own send buffer, unacknowledged.
class SlowClient {
 public:
  explicit SlowClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int size = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SlowClient() { ::close(fd_); }
  SlowClient(const SlowClient&) = delete;
  SlowClient& operator=(const SlowClient&) = delete;

  bool Send(const std::string& bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
  }
  // Reads until `count` bytes have come in all, or the data ends.
  void ReadUntil(std::uint64_t count) {
    char buffer[65536];
    while (received_ < count) {
      pollfd entry = {fd_, POLLIN, 0};
      if (::poll(&entry, 1, 20000) <= 0) return;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      if (headerBytes_ == 0) header_.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = header_.find("\r\n\r\n");
      if (headerBytes_ == 0 && end != std::string::npos) headerBytes_ = end + 4;
      received_ += static_cast<std::uint64_t>(got);
    }
  }
  // The body's bytes that this end has taken: read, or waiting in its
  // receive buffer, which the system acknowledges as they arrive.
  std::uint64_t BodyTaken() const {
    int queued = 0;
    ::ioctl(fd_, FIONREAD, &queued);
    const std::uint64_t taken = received_ + static_cast<std::uint64_t>(queued);
    return taken > headerBytes_ ? taken - headerBytes_ : 0;
  }
  std::uint64_t BodyRead() const { return received_ > headerBytes_ ? received_ - headerBytes_ : 0; }
  std::uint64_t headerBytes() const { return headerBytes_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string header_;
  std::uint64_t headerBytes_ = 0;
  std::uint64_t received_ = 0;
};

// The list shows what the client has acknowledged, not what the system has
// taken (megabytes more on loopback): never more than the client has taken,
// and at least all it has read.
TEST_F(TransferListTest, SentCountsWhatTheClientHasAcknowledged) {
  Start();
  SlowClient client(port_);
  ASSERT_TRUE(client.Send(kGetBig));
  client.ReadUntil(256 << 10);
  ASSERT_GT(client.headerBytes(), 0u);
  for (std::uint64_t readTo : {std::uint64_t{256} << 10, std::uint64_t{4} << 20}) {
    SCOPED_TRACE(readTo);
    client.ReadUntil(readTo);
    const std::uint64_t read = client.BodyRead();
    // The client stops reading; whatever arrives waits in its buffer. Each
    // reading is checked against what the client has taken after it.
    std::optional<Transfer> caughtUp =
        WaitForOne([read](const Transfer& t) { return t.Sent >= read; });
    ASSERT_TRUE(caughtUp);
    for (int reading = 0; reading < 20; ++reading) {
      const std::vector<Transfer> list = server_.Transfers();
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].End, TransferEnd::kRunning);
      EXPECT_GE(list[0].Sent, read);
      EXPECT_LE(list[0].Sent, client.BodyTaken());
      if (HasFailure()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  client.ReadUntil(client.headerBytes() + kBigSize);
  EXPECT_EQ(client.BodyRead(), kBigSize);
  std::optional<Transfer> whole =
      WaitForOne([](const Transfer& t) { return t.End != TransferEnd::kRunning; });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->End, TransferEnd::kWhole);
  EXPECT_EQ(whole->Sent, kBigSize);
}

// A body that the server's buffers take whole is not whole until the client
// has it: it runs on, as far as the client has taken it, then ends whole;
// cut meanwhile, it ends cut with what the client had.
TEST_F(TransferListTest, ABodyHandedOverWholeRunsUntilTheClientHasIt) {
  Start();
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut while the client waits" : "the client reads on");
    SlowClient client(port_);
    ASSERT_TRUE(client.Send(kGetMid));
    // Listed at all: a body counted as whole once handed over would end, and
    // leave unlisted, before the client has even read its header.
    std::optional<Transfer> running = WaitForOne([](const Transfer&) { return true; });
    ASSERT_TRUE(running);
    // Time for the server to hand everything over, which its buffers take.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Transfer> list = server_.Transfers();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].End, TransferEnd::kRunning);
    EXPECT_LE(list[0].Sent, client.BodyTaken());
    EXPECT_LT(list[0].Sent, kMidSize / 2);
    if (cut) {
      ASSERT_TRUE(server_.Cut(running->Id));
      std::optional<Transfer> ended =
          WaitForOne([](const Transfer& t) { return t.End != TransferEnd::kRunning; });
      ASSERT_TRUE(ended);
      EXPECT_EQ(ended->End, TransferEnd::kCut);
      EXPECT_LT(ended->Sent, kMidSize / 2);
    } else {
      client.ReadUntil(client.headerBytes() + kMidSize);
      EXPECT_EQ(client.BodyRead(), kMidSize);
      std::optional<Transfer> whole =
          WaitForOne([](const Transfer& t) { return t.End != TransferEnd::kRunning; });
      ASSERT_TRUE(whole);
      EXPECT_EQ(whole->End, TransferEnd::kWhole);
      EXPECT_EQ(whole->Sent, kMidSize);
    }
    EXPECT_TRUE(WaitForEmptyList());
  }
}
#endif

TEST_F(TransferListTest, AnswersThatNobodyWatchedLeaveNothing) {
  Start();
  // No file body: a HEAD, a text body, an untouched answer.
  for (const char* request : {"HEAD /big HTTP/1.1\r\n\r\n", "GET /text HTTP/1.1\r\n\r\n",
                              "GET /other HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(nubrik::testing::Fetch(port_, request).empty());
    EXPECT_TRUE(server_.Transfers().empty());
  }
  // A whole download that no reader listed while it ran: a burst of small
  // answers costs the list nothing.
  EXPECT_EQ(Split(nubrik::testing::Fetch(port_, kGetBig)).body.size(), kBigSize);
  EXPECT_TRUE(server_.Transfers().empty());
}

TEST_F(TransferListTest, LimitsPaceTheBodyAndACutEndsItsWait) {
  struct Case {
    const char* name;
    RateLimits limits;
  };
  constexpr std::uint64_t kRate = 32 * 1024;
  const Case cases[] = {
      {"in total", {kRate, 0}},
      {"per address", {0, kRate}},
      {"both, the tighter counts", {kRate, 8 * kRate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetActive(false);
    Start(c.limits);
    const auto start = Clock::now();
    RawClient client(port_);
    ASSERT_TRUE(client.Send(kGetBig));
    const std::string received = client.ReadFor(600);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // However slow the machine, never more than the rate allows: the time
    // since the request, the idle credit and one piece ahead. Unpaced, the
    // system's buffers alone would take megabytes.
    const double allowed = kRate * (seconds + 0.1) + 2 * 2048 + 1024;
    EXPECT_GT(Split(received).body.size(), 0u);
    EXPECT_LE(static_cast<double>(Split(received).body.size()), allowed);
    // The body waits for its turn; cut, it ends at once.
    std::optional<Transfer> running = WaitForOne([](const Transfer& t) { return t.Sent > 0; });
    ASSERT_TRUE(running);
    ASSERT_TRUE(server_.Cut(running->Id));
    bool ended = false;
    client.ReadToEnd(&ended, 5000);
    EXPECT_TRUE(ended);
    std::optional<Transfer> cut =
        WaitForOne([](const Transfer& t) { return t.End == TransferEnd::kCut; });
    EXPECT_TRUE(cut);
    EXPECT_TRUE(WaitForEmptyList());
  }
}

}  // namespace
}  // namespace nubrik::http
