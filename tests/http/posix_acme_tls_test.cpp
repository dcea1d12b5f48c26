// The port while certificates come and go: the CA's "acme-tls/1" check
// answered with the challenge's certificate (before the run has any
// certificate of its own, and beside one), and a certificate replaced while
// serving, which the connections after it get.
#include <gtest/gtest.h>

#include "http/challenge_board.h"
#include "http/file_server.h"
#include "platform/file_system.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "tls/tls_server.h"

namespace nubrik {
namespace {

using nubrik::testing::TlsClientOptions;
using nubrik::testing::TlsFetch;

// ALPN lists go over the wire as a length byte before each name, and "acme-tls/1" has 10
// characters, hence 0x0a. The literal is split because a hex escape takes in every hex digit after
// it: joined up, "\x0a" would swallow the "ac" of "acme".
const std::string kAcmeTlsAlpn = std::string("\x0a") + "acme-tls/1";

// A failed read is recorded with its path, but the helper still returns and the test goes on: the
// ASSERT macros can't be used in a function that returns a value.
std::string Read(const std::string& path) {
  std::string content;
  EXPECT_TRUE(platform::Files().ReadWholeFile(path, &content)) << path;
  return content;
}

// The certificate comes first, then the key. Both are plain strings, so swapping them would still
// compile.
tls::PemCertificate PemOf(const testing::TestCertificates& files) {
  return {Read(files.certificateFile), Read(files.keyFile)};
}

class AcmeTlsTest : public ::testing::Test {
 protected:
  AcmeTlsTest() {
    publication_.AddPath(folder_.WriteFile("base/f.txt", "file"));
    publication_.RebuildIndex();
  }

  // The context is set before the server starts, so even the first connection meets it. Port 0
  // lets the system choose a free port, which is known only after Start.
  std::uint16_t Start(std::shared_ptr<const tls::ServerContext> context) {
    server_.Server().SetTls(std::move(context));
    server_.Start(0);
    return server_.Server().BoundPort();
  }

  static TlsClientOptions Offering(const std::string& alpn) {
    TlsClientOptions options;
    options.alpn = alpn;
    return options;
  }

  // Members are built in the order they stand here, so both folders must stay above the
  // certificates that are written into them.
  nubrik::testing::TempFolder folder_;
  nubrik::testing::TempFolder otherFolder_;
  // Two unrelated authorities, each with its certificate for 127.0.0.1.
  testing::TestCertificates first_ = testing::MakeTestCertificates(folder_);
  testing::TestCertificates second_ = testing::MakeTestCertificates(otherFolder_);
  // Shared with the TLS context, so a test can post or remove a certificate while the server is
  // running.
  std::shared_ptr<http::ChallengeBoard> board_ = std::make_shared<http::ChallengeBoard>();
  Publication publication_;
  AccessLog log_;
  // Declared last, so it is destroyed first, while the publication and log it was given still
  // exist.
  FileServer server_{publication_, log_};
};

TEST_F(AcmeTlsTest, BeforeAnyCertificateThePortAnswersOnlyTheCasCheck) {
  const std::uint16_t port = Start(tls::MakeChallengeContext(board_));
  // Nothing posted: no handshake completes.
  EXPECT_FALSE(TlsFetch(port, first_.authorityFile, "", Offering(kAcmeTlsAlpn)).handshake);
  // Posted after the server started: the handshake must consult the board as it is now, not as it
  // was when the context was made.
  board_->PostCertificate(PemOf(first_));
  const testing::TlsExchange check =
      TlsFetch(port, first_.authorityFile, "", Offering(kAcmeTlsAlpn));
  ASSERT_TRUE(check.handshake);
  EXPECT_EQ(check.alpn, "acme-tls/1");
  EXPECT_EQ(check.answer, "") << "no HTTP after the check's handshake";
  // A browser's handshake finds no certificate.
  EXPECT_FALSE(TlsFetch(port, first_.authorityFile, "GET /f.txt HTTP/1.1\r\n\r\n").handshake);
  board_->RemoveCertificate();
  EXPECT_FALSE(TlsFetch(port, first_.authorityFile, "", Offering(kAcmeTlsAlpn)).handshake);
}

// The authority passed to TlsFetch shows which certificate was served: the check's handshake
// succeeds only against the first authority, the browser's only against the second.
TEST_F(AcmeTlsTest, BesideTheRunsCertificateTheCheckGetsItsOwn) {
  tls::LoadResult loaded = tls::LoadServerContextPem(PemOf(second_), board_);
  ASSERT_EQ(loaded.Failure, tls::LoadFailure::kNone);
  const std::uint16_t port = Start(loaded.Context);
  board_->PostCertificate(PemOf(first_));
  const testing::TlsExchange check =
      TlsFetch(port, first_.authorityFile, "", Offering(kAcmeTlsAlpn));
  ASSERT_TRUE(check.handshake);
  EXPECT_EQ(check.alpn, "acme-tls/1");
  const testing::TlsExchange browser =
      TlsFetch(port, second_.authorityFile, "GET /f.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(browser.handshake);
  EXPECT_EQ(browser.alpn, "http/1.1");
  // The blank line that ends the header must be followed directly by the file's content, "file".
  EXPECT_NE(browser.answer.find("\r\n\r\nfile"), std::string::npos) << browser.answer;
}

TEST_F(AcmeTlsTest, AReplacedCertificateReachesTheNextConnections) {
  const std::uint16_t port = Start(tls::LoadServerContextPem(PemOf(first_)).Context);
  const std::string request = "GET /f.txt HTTP/1.1\r\n\r\n";
  EXPECT_TRUE(TlsFetch(port, first_.authorityFile, request).handshake);
  EXPECT_FALSE(TlsFetch(port, second_.authorityFile, request).handshake);
  // Swapped with no restart, on the same port. Testing both authorities before and after shows
  // that the new certificate is served and the old one no longer is.
  server_.Server().SetTls(tls::LoadServerContextPem(PemOf(second_)).Context);
  EXPECT_TRUE(TlsFetch(port, second_.authorityFile, request).handshake);
  EXPECT_FALSE(TlsFetch(port, first_.authorityFile, request).handshake);
}

TEST(TlsCertificateFromText, SaysWhatDoesNotServe) {
  nubrik::testing::TempFolder folder;
  nubrik::testing::TempFolder other;
  const testing::TestCertificates files = testing::MakeTestCertificates(folder);
  const std::string chain = Read(files.certificateFile);
  const std::string key = Read(files.keyFile);
  struct Case {
    const char* name;
    std::string chain;
    std::string key;
    tls::LoadFailure expected;
  };
  // Each case spoils one half of a working pair. An empty text counts as unreadable, while a
  // mismatch needs a key that reads well but belongs to another certificate.
  const Case cases[] = {
      {"a pair", chain, key, tls::LoadFailure::kNone},
      {"no certificate", "", key, tls::LoadFailure::kCertificateUnreadable},
      {"no key", chain, "", tls::LoadFailure::kKeyUnreadable},
      {"another key", chain, Read(files.otherKeyFile), tls::LoadFailure::kKeyMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tls::LoadServerContextPem({c.chain, c.key}).Failure, c.expected);
  }
}

}  // namespace
}  // namespace nubrik
