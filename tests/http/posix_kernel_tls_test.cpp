// File bodies over TLS, whichever way they leave: read and encrypted by
// OpenSSL, or sent with sendfile() and encrypted by the system (kernel TLS)
// where the system offers it. The bytes that arrive are the same, the count
// of what was handed over keeps up, and a client that stops reading still
// meets the stall limit.
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/socket.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "tls/tls_server.h"

namespace nubrik {
namespace {

using nubrik::testing::TlsClientOptions;
using nubrik::testing::TlsExchange;

// Whether this system's TCP takes the "tls" upper-layer protocol, asked on a
// connection of our own, apart from the code under test.
bool SystemOffersKernelTls() {
  const platform::SocketHandle listener =
      platform::Listen({platform::IpFamily::kV4, 0, false, "127.0.0.1"});
  if (listener == platform::kNoSocket) return false;
  std::string error;
  const platform::SocketHandle client = platform::Connect(
      platform::IpFamily::kV4, "127.0.0.1", platform::LocalPort(listener), 5000, &error);
  bool offered = false;
  if (client != platform::kNoSocket) {
    offered = ::setsockopt(static_cast<int>(client), SOL_TCP, TCP_ULP, "tls", sizeof "tls") == 0;
    platform::Close(client);
  }
  platform::Close(listener);
  return offered;
}

// What the server's side did with one body.
struct Served {
  bool accepted = false;
  bool throughKernel = false;
  std::int64_t result = 0;
  std::uint64_t counted = 0;  // what sentSoFar says
};

class KernelTlsTest : public ::testing::Test {
 protected:
  KernelTlsTest() {
    content_.resize(5 * 1024 * 1024 + 777);
    for (std::size_t i = 0; i < content_.size(); ++i)
      content_[i] = static_cast<char>(i * 13 + i / 4093);
    file_ = folder_.WriteFile("body.bin", content_);
    tls::LoadResult loaded =
        tls::LoadServerContext(certificates_.certificateFile, certificates_.keyFile);
    EXPECT_EQ(loaded.Failure, tls::LoadFailure::kNone);
    context_ = loaded.Context;
    listener_ = platform::Listen({platform::IpFamily::kV4, 0, false, "127.0.0.1"});
    EXPECT_NE(listener_, platform::kNoSocket);
    port_ = platform::LocalPort(listener_);
  }
  ~KernelTlsTest() override { platform::Close(listener_); }

  // Accepts one connection, does the handshake and sends the range as the
  // server sends a body, then ends the data. `sendBuffer` (when not 0)
  // keeps the system's buffer small, so that a client that reads nothing
  // stalls the sending soon.
  std::future<Served> ServeOne(std::uint64_t offset, std::uint64_t count, int stallTimeoutMs,
                               int sendBuffer = 0) {
    return std::async(std::launch::async, [=, this] {
      Served served;
      platform::SocketHandle socket = platform::kNoSocket;
      std::string peer;
      if (platform::Accept(listener_, &socket, &peer) != platform::AcceptResult::kAccepted) {
        return served;
      }
      if (sendBuffer != 0) {
        ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                     sizeof sendBuffer);
      }
      std::unique_ptr<tls::ServerSession> session =
          tls::ServerSession::Accept(*context_, socket, 10000);
      if (session) {
        served.accepted = true;
        served.throughKernel = session->SendsThroughKernel();
        std::unique_ptr<platform::InputFile> file = platform::NativeFiles().OpenForReading(file_);
        std::atomic<std::uint64_t> sentSoFar{0};
        served.result =
            file ? session->WriteFileRange(*file, offset, count, stallTimeoutMs, &sentSoFar) : -2;
        served.counted = sentSoFar.load();
        if (served.result >= 0) session->ShutdownSend();
      }
      session.reset();
      platform::Close(socket);
      return served;
    });
  }

  testing::TempFolder folder_;
  testing::TestCertificates certificates_ = testing::MakeTestCertificates(folder_);
  std::string content_;
  std::string file_;
  std::shared_ptr<const tls::ServerContext> context_;
  platform::SocketHandle listener_ = platform::kNoSocket;
  std::uint16_t port_ = 0;
};

struct BodyCase {
  const char* name;
  TlsClientOptions options;
  std::uint64_t offset;
  std::uint64_t count;
  // Whether a system with kernel TLS takes this cipher: AES-GCM everywhere
  // that it has TLS at all.
  bool kernelTakesCipher;
};

std::vector<BodyCase> BodyCases() {
  TlsClientOptions tls13;  // OpenSSL's first choice: AES-256-GCM
  TlsClientOptions tls12Gcm;
  tls12Gcm.maxVersion = TLS1_2_VERSION;
  tls12Gcm.ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256";
  TlsClientOptions tls12Chacha = tls12Gcm;
  tls12Chacha.ciphers = "ECDHE-ECDSA-CHACHA20-POLY1305";
  const std::uint64_t size = 5 * 1024 * 1024 + 777;
  return {
      {"TLS 1.3, a range from an odd offset", tls13, 12345, 4000000, true},
      {"TLS 1.3, the whole file", tls13, 0, size, true},
      {"TLS 1.2 with AES-GCM, the tail", tls12Gcm, size - 300001, 300001, true},
      {"TLS 1.2 with ChaCha20, a short range", tls12Chacha, 999, 17000, false},
  };
}

TEST_F(KernelTlsTest, TheBodyArrivesByteForByteWhicheverWayItLeaves) {
  const bool kernelTls = SystemOffersKernelTls();
  for (const BodyCase& c : BodyCases()) {
    SCOPED_TRACE(c.name);
    std::future<Served> server = ServeOne(c.offset, c.count, 10000);
    const TlsExchange exchange =
        testing::TlsFetch(port_, certificates_.authorityFile, "", c.options);
    const Served served = server.get();
    ASSERT_TRUE(exchange.handshake);
    ASSERT_TRUE(served.accepted);
    EXPECT_EQ(served.result, static_cast<std::int64_t>(c.count));
    EXPECT_EQ(served.counted, c.count);
    EXPECT_EQ(exchange.answer.size(), c.count);
    EXPECT_TRUE(exchange.answer == content_.substr(c.offset, c.count));
    // A system without TLS leaves every byte to OpenSSL.
    if (!kernelTls) {
      EXPECT_FALSE(served.throughKernel);
    }
  }
}

TEST_F(KernelTlsTest, AFileThatEndsEarlyEndsTheBodyThere) {
  const std::uint64_t offset = content_.size() - 1000;
  std::future<Served> server = ServeOne(offset, 50000, 10000);
  const TlsExchange exchange = testing::TlsFetch(port_, certificates_.authorityFile, "");
  const Served served = server.get();
  ASSERT_TRUE(served.accepted);
  EXPECT_EQ(served.result, 1000);
  EXPECT_EQ(served.counted, 1000u);
  EXPECT_TRUE(exchange.answer == content_.substr(offset));
}

TEST_F(KernelTlsTest, AClientThatStopsReadingMeetsTheStallLimit) {
  // A client that does its handshake and then reads nothing, with a small
  // receive buffer.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::future<Served> server = ServeOne(0, content_.size(), 300, 16384);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(clientContext);
  SSL_set_fd(ssl, fd);
  EXPECT_EQ(SSL_connect(ssl), 1);
  // The server gives up on its own; the client's end is only the fallback
  // that keeps a failing test from hanging.
  const bool gaveUp = server.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::shutdown(fd, SHUT_RDWR);
  const Served served = server.get();
  EXPECT_TRUE(gaveUp);
  EXPECT_TRUE(served.accepted);
  EXPECT_EQ(served.result, -1);
  EXPECT_LT(served.counted, content_.size());
  SSL_free(ssl);
  SSL_CTX_free(clientContext);
  ::close(fd);
}

TEST_F(KernelTlsTest, TheSystemEncryptsWhereItOffersTls) {
  if (!SystemOffersKernelTls()) {
    GTEST_SKIP() << "this system's TCP has no \"tls\" upper-layer protocol (kernel without "
                    "CONFIG_TLS): file bodies over TLS are encrypted by OpenSSL here";
  }
  for (const BodyCase& c : BodyCases()) {
    if (!c.kernelTakesCipher) continue;
    SCOPED_TRACE(c.name);
    std::future<Served> server = ServeOne(c.offset, c.count, 10000);
    const TlsExchange exchange =
        testing::TlsFetch(port_, certificates_.authorityFile, "", c.options);
    const Served served = server.get();
    ASSERT_TRUE(served.accepted);
    EXPECT_TRUE(served.throughKernel);
    EXPECT_EQ(served.counted, c.count);
    EXPECT_TRUE(exchange.answer == content_.substr(c.offset, c.count));
  }
}

}  // namespace
}  // namespace nubrik
