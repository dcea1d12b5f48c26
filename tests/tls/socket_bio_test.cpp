// The socket BIO's deadlines, over a loopback connection: a server's
// session sets one for the next read and still takes what has arrived once
// it has passed; a client's exchange is over at its deadline, in both
// directions, whatever is waiting.
#include "tls/socket_bio.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <chrono>
#include <optional>
#include <string>

namespace nubrik::tls {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class SocketBioTest : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  // A new connection over loopback, with a BIO over its client's end.
  void Open() {
    Close();
    ASSERT_TRUE(platform::StartSockets());
    platform::ListenOptions options;
    options.address = "127.0.0.1";
    const platform::SocketHandle listener = platform::Listen(options);
    ASSERT_NE(listener, platform::kNoSocket);
    std::string error;
    state_.socket = platform::Connect(platform::IpFamily::kV4, "127.0.0.1",
                                      platform::LocalPort(listener), 5000, &error);
    std::string address;
    const platform::AcceptResult accepted = platform::Accept(listener, &peer_, &address);
    platform::Close(listener);
    ASSERT_NE(state_.socket, platform::kNoSocket) << error;
    ASSERT_EQ(accepted, platform::AcceptResult::kAccepted);
    static BIO_METHOD* const method = NewSocketBioMethod("test socket", 0);
    bio_ = NewSocketBio(method, &state_);
    ASSERT_NE(bio_, nullptr);
  }

  void Close() {
    BIO_free(bio_);
    bio_ = nullptr;
    if (state_.socket != platform::kNoSocket) platform::Close(state_.socket);
    if (peer_ != platform::kNoSocket) platform::Close(peer_);
    state_ = SocketBioState();
    peer_ = platform::kNoSocket;
  }

  // Sends `text` from the peer and waits until it has arrived, so that a
  // read with no time left finds it there.
  void PeerSendsAndItArrives(const std::string& text) {
    ASSERT_TRUE(platform::SendAll(peer_, text.data(), text.size(), 5000));
    std::string seen(text.size(), '\0');
    std::int64_t got = 0;
    while (got < static_cast<std::int64_t>(text.size())) {
      got = platform::Peek(state_.socket, seen.data(), seen.size(), 5000);
      ASSERT_GT(got, 0);
    }
  }

  // What the BIO reads, "<fail>" for an error or "<end>" for the end.
  std::string ReadOnce() {
    char buffer[64];
    const int got = BIO_read(bio_, buffer, sizeof buffer);
    if (got < 0) return "<fail>";
    if (got == 0) return "<end>";
    return std::string(buffer, static_cast<std::size_t>(got));
  }

  std::string PeerReads(std::size_t size) {
    std::string received(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      const std::int64_t got = platform::Receive(peer_, received.data() + done, size - done, 5000);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    received.resize(done);
    return received;
  }

  SocketBioState state_;
  platform::SocketHandle peer_ = platform::kNoSocket;
  BIO* bio_ = nullptr;
};

enum class Deadline { kNone, kPassed, kSoon, kLater };

void SetDeadline(SocketBioState& state, DeadlineScope scope, Deadline deadline) {
  state.deadlineScope = scope;
  switch (deadline) {
    case Deadline::kNone:
      state.deadline.reset();
      break;
    case Deadline::kPassed:
      state.deadline = Clock::now() - milliseconds(1);
      break;
    case Deadline::kSoon:
      state.deadline = Clock::now() + milliseconds(100);
      break;
    case Deadline::kLater:
      state.deadline = Clock::now() + milliseconds(5000);
      break;
  }
}

TEST_F(SocketBioTest, ReadKeepsItsDeadlineByScope) {
  enum class Peer { kSilent, kSent, kEnded };
  struct Case {
    const char* name;
    DeadlineScope scope;
    Deadline deadline;
    Peer peer;
    std::string read;
    bool ended;
  };
  const Case cases[] = {
      {"a passed read deadline still takes what has arrived", DeadlineScope::kNextRead,
       Deadline::kPassed, Peer::kSent, "hello", false},
      {"a passed exchange deadline takes nothing", DeadlineScope::kWholeExchange, Deadline::kPassed,
       Peer::kSent, "<fail>", false},
      {"a read deadline ends a silent wait", DeadlineScope::kNextRead, Deadline::kSoon,
       Peer::kSilent, "<fail>", false},
      {"an exchange deadline ends a silent wait", DeadlineScope::kWholeExchange, Deadline::kSoon,
       Peer::kSilent, "<fail>", false},
      {"no read deadline", DeadlineScope::kNextRead, Deadline::kNone, Peer::kSent, "hello", false},
      {"within the exchange", DeadlineScope::kWholeExchange, Deadline::kLater, Peer::kSent, "hello",
       false},
      {"the peer's end, past a read deadline", DeadlineScope::kNextRead, Deadline::kPassed,
       Peer::kEnded, "<end>", true},
      {"the peer's end within the exchange", DeadlineScope::kWholeExchange, Deadline::kLater,
       Peer::kEnded, "<end>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Open());
    if (c.peer == Peer::kSent) PeerSendsAndItArrives("hello");
    if (c.peer == Peer::kEnded) {
      platform::ShutdownSend(peer_);
      char byte;
      ASSERT_EQ(platform::Peek(state_.socket, &byte, 1, 5000), 0);
    }
    SetDeadline(state_, c.scope, c.deadline);
    EXPECT_EQ(ReadOnce(), c.read);
    EXPECT_EQ(BIO_eof(bio_) == 1, c.ended);
  }
}

TEST_F(SocketBioTest, WriteKeepsItsDeadlineByScope) {
  struct Case {
    const char* name;
    DeadlineScope scope;
    Deadline deadline;
    bool sent;
  };
  const Case cases[] = {
      // A server's read deadline says nothing about its writes.
      {"past a read deadline", DeadlineScope::kNextRead, Deadline::kPassed, true},
      {"past the exchange's deadline", DeadlineScope::kWholeExchange, Deadline::kPassed, false},
      {"within the exchange", DeadlineScope::kWholeExchange, Deadline::kLater, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Open());
    state_.stallTimeoutMs = 5000;
    SetDeadline(state_, c.scope, c.deadline);
    EXPECT_EQ(BIO_write(bio_, "first", 5), c.sent ? 5 : -1);
    // A write that fails sends nothing: the peer's next bytes are the
    // ones that follow.
    SetDeadline(state_, c.scope, Deadline::kLater);
    ASSERT_EQ(BIO_write(bio_, "next", 4), 4);
    EXPECT_EQ(PeerReads(c.sent ? 9 : 4), c.sent ? "firstnext" : "next");
  }
}

}  // namespace
}  // namespace nubrik::tls
