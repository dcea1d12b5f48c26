// HTTPS beside HTTP on the server's one port, with throwaway certificates
// made at test time: the same answers byte for byte over both, the
// protocol versions and ALPN offered, and handshakes that stall or fail
// without holding anyone else up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "file_answers.h"
#include "http/file_server.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_client.h"
#include "tls/tls_server.h"

namespace nubrik {
namespace {

using nubrik::testing::Fetch;
using nubrik::testing::FileAnswer;
using nubrik::testing::LogWatcher;
using nubrik::testing::PartAnswer;
using nubrik::testing::RawClient;
using nubrik::testing::TlsClientOptions;
using nubrik::testing::TlsFetch;

class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest() {
    file_ = folder_.WriteFile("base/f.bin", Content());
    publication_.AddPath(file_);
    publication_.RebuildIndex();
  }

  // Long enough to span many records and more than one piece of a file body.
  static std::string Content() {
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>(i * 7 + i / 251);
    return content;
  }

  std::uint16_t Start(http::ServerLimits limits = {}) {
    tls::LoadResult loaded =
        tls::LoadServerContext(certificates_.certificateFile, certificates_.keyFile);
    EXPECT_EQ(loaded.Failure, tls::LoadFailure::kNone);
    server_.Server().SetTls(loaded.Context);
    server_.Server().SetLimits(limits);
    // As the program sets it while HTTPS is on; loopback is never sent there.
    server_.SetHttpsOrigin([] { return std::string("https://files.example:8443"); });
    server_.Start(0);
    return server_.Server().BoundPort();
  }

  testing::TlsExchange Get(std::uint16_t port, const std::string& request,
                           const TlsClientOptions& options = {}) {
    return TlsFetch(port, certificates_.authorityFile, request, options);
  }

  nubrik::testing::TempFolder folder_;
  testing::TestCertificates certificates_ = testing::MakeTestCertificates(folder_);
  std::string file_;
  Publication publication_;
  AccessLog log_;
  LogWatcher watcher_{log_};
  FileServer server_{publication_, log_};
};

TEST_F(HttpsTest, OnePortAnswersTlsAndPlainHttpAlikeByteForByte) {
  const std::uint16_t port = Start();
  struct Case {
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {"GET /f.bin HTTP/1.1\r\nHost: x\r\n\r\n", FileAnswer(file_)},
      {"GET /f.bin HTTP/1.1\r\nRange: bytes=70000-270000\r\n\r\n",
       PartAnswer(file_, 70000, 270000)},
      {"GET /f.bin HTTP/1.1\r\nRange: bytes=-5\r\n\r\n",
       PartAnswer(file_, Content().size() - 5, Content().size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const testing::TlsExchange secure = Get(port, c.request);
    ASSERT_TRUE(secure.handshake);
    EXPECT_TRUE(secure.answer == c.answer) << secure.answer.substr(0, 300);
    // From loopback, plain HTTP is served as before, not redirected.
    EXPECT_TRUE(Fetch(port, c.request) == c.answer);
  }
  // The log cannot tell the two apart (a disconnect may come after the
  // next request's line).
  ASSERT_TRUE(watcher_.WaitFor(12));
  std::vector<std::string> lines = watcher_.Lines();
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected(6, "Disconnect: 127.0.0.1");
  expected.insert(expected.end(), 6, "IP: 127.0.0.1 Method: GET Request: /f.bin");
  EXPECT_EQ(lines, expected);
}

TEST_F(HttpsTest, SpeaksTls12And13OnlyWithHttp11ByAlpn) {
  const std::uint16_t port = Start();
  struct Case {
    const char* name;
    TlsClientOptions options;
    bool served;
    const char* version;
    const char* alpn;
  };
  const Case cases[] = {
      {"TLS 1.3 offering h2 first",
       {TLS1_2_VERSION, TLS1_3_VERSION, std::string("\x02h2\x08http/1.1", 12), ""},
       true,
       "TLSv1.3",
       "http/1.1"},
      {"no ALPN at all", {TLS1_2_VERSION, TLS1_3_VERSION, "", ""}, true, "TLSv1.3", ""},
      {"TLS 1.2 with ECDHE and ChaCha20",
       {TLS1_2_VERSION, TLS1_2_VERSION, std::string("\x08http/1.1", 9),
        "ECDHE-ECDSA-CHACHA20-POLY1305"},
       true,
       "TLSv1.2",
       "http/1.1"},
      {"TLS 1.2 without forward secrecy",
       {TLS1_2_VERSION, TLS1_2_VERSION, "", "AES128-GCM-SHA256:AES256-SHA"},
       false,
       "",
       ""},
      {"TLS 1.1", {TLS1_1_VERSION, TLS1_1_VERSION, "", ""}, false, "", ""},
      {"TLS 1.0", {TLS1_VERSION, TLS1_VERSION, "", ""}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TlsExchange exchange = Get(port, "GET /f.bin HTTP/1.1\r\n\r\n", c.options);
    EXPECT_EQ(exchange.handshake, c.served);
    if (!c.served) continue;
    EXPECT_EQ(exchange.version, c.version);
    EXPECT_EQ(exchange.alpn, c.alpn);
    EXPECT_TRUE(exchange.answer == FileAnswer(file_));
  }
  // A refused handshake costs its connection, nothing else.
  EXPECT_TRUE(Get(port, "GET /f.bin HTTP/1.1\r\n\r\n").answer == FileAnswer(file_));
}

TEST_F(HttpsTest, AStalledOrBrokenHandshakeHoldsNobodyElseUp) {
  http::ServerLimits limits;
  limits.headDeadlineMs = 1500;
  const std::uint16_t port = Start(limits);
  // The first bytes of a handshake record, then silence.
  RawClient stalled(port);
  ASSERT_TRUE(stalled.Send("\x16\x03\x01"));
  // A handshake record full of nonsense.
  RawClient broken(port);
  ASSERT_TRUE(broken.Send(std::string("\x16\x03\x01\x00\x05hello", 10)));
  RawClient sentNothing(port);  // only the handshake's first byte
  ASSERT_TRUE(sentNothing.Send("\x16"));
  RawClient silent(port);  // not even a first byte to tell TLS from HTTP
  ASSERT_TRUE(silent.Connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Get(port, "GET /f.bin HTTP/1.1\r\n\r\n").answer == FileAnswer(file_));
  EXPECT_TRUE(Fetch(port, "GET /f.bin HTTP/1.1\r\n\r\n") == FileAnswer(file_));
  // The stalled ones end at the head deadline, as a silent plain client does.
  for (RawClient* client : {&stalled, &sentNothing, &broken, &silent}) {
    bool ended = false;
    client->ReadToEnd(&ended, 10000);
    EXPECT_TRUE(ended);
  }
  EXPECT_TRUE(Get(port, "GET /f.bin HTTP/1.1\r\n\r\n").answer == FileAnswer(file_));
}

TEST(TlsCertificateTest, SaysWhichFileDoesNotServe) {
  nubrik::testing::TempFolder folder;
  const testing::TestCertificates files = testing::MakeTestCertificates(folder);
  const std::string notPem = folder.WriteFile("tls/not.pem", "no certificate here\n");
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    tls::LoadFailure failure;
  };
  const Case cases[] = {
      {"both right", files.certificateFile, files.keyFile, tls::LoadFailure::kNone},
      {"no certificate file", folder.At("tls/missing.pem"), files.keyFile,
       tls::LoadFailure::kCertificateUnreadable},
      {"no certificate in the file", notPem, files.keyFile,
       tls::LoadFailure::kCertificateUnreadable},
      {"a folder for the certificate", folder.At("tls"), files.keyFile,
       tls::LoadFailure::kCertificateUnreadable},
      {"no key file", files.certificateFile, folder.At("tls/missing.pem"),
       tls::LoadFailure::kKeyUnreadable},
      {"no key in the file", files.certificateFile, notPem, tls::LoadFailure::kKeyUnreadable},
      {"the certificate's file for the key", files.certificateFile, files.certificateFile,
       tls::LoadFailure::kKeyUnreadable},
      {"another key", files.certificateFile, files.otherKeyFile, tls::LoadFailure::kKeyMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tls::LoadResult loaded = tls::LoadServerContext(c.certificate, c.key);
    EXPECT_EQ(loaded.Failure, c.failure);
    EXPECT_EQ(loaded.Context != nullptr, c.failure == tls::LoadFailure::kNone);
  }
}

}  // namespace
}  // namespace nubrik
