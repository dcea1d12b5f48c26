// TLS on the server's side of a connection: the run's certificate and key,
// loaded once and shared by every connection, and one connection's session
// over its socket. The session reaches the network only through
// platform/socket.h, so the time limits, the wait observer and Abort work on
// it exactly as on a plain connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/socket.h"

namespace nubrik::tls {

// The first byte of every TLS connection: a handshake record.
inline constexpr unsigned char kHandshakeRecord = 0x16;

// Whether this build can serve TLS at all (every build can: OpenSSL 3 on
// both systems).
bool Available();

class ServerContext;

enum class LoadFailure {
  kNone,
  kCertificateUnreadable,  // missing, unreadable, or no certificate in PEM
  kKeyUnreadable,          // missing, unreadable, or no private key in PEM
  kKeyMismatch,            // the key is not the certificate's
  kUnavailable,            // this build has no TLS
};

struct LoadResult {
  std::shared_ptr<const ServerContext> Context;  // null unless kNone
  LoadFailure Failure = LoadFailure::kNone;
};

// Reads the certificate (PEM, the chain after it) and its private key (PEM).
// TLS 1.2 and 1.3 only, ECDHE with AES-GCM or ChaCha20-Poly1305 for 1.2,
// the client's order of ciphers, no compression, no renegotiation, ALPN
// "http/1.1" (a client that offers none is served too).
LoadResult LoadServerContext(const std::string& certificateFile, const std::string& keyFile);

// A certificate and its key as PEM text (the chain after the certificate).
struct PemCertificate {
  std::string ChainPem;
  std::string KeyPem;
};

// The certificate that answers a CA's check over the "acme-tls/1" protocol
// while one is under way; read on connection threads during handshakes.
class AlpnChallengeSource {
 public:
  virtual ~AlpnChallengeSource() = default;
  // Nothing while no check is under way.
  virtual std::optional<PemCertificate> AlpnChallengeCertificate() const = 0;
};

// The ALPN name of that protocol. A session that chose it has answered the
// CA with its handshake alone: it carries no HTTP and is closed.
inline constexpr char kAcmeTlsProtocol[] = "acme-tls/1";

// As LoadServerContext, from text in memory (a certificate that the
// program obtained). `challenges`, when given, answers "acme-tls/1".
LoadResult LoadServerContextPem(const PemCertificate& certificate,
                                std::shared_ptr<const AlpnChallengeSource> challenges = nullptr);

// A context without a certificate of its own: it completes only handshakes
// that ask for "acme-tls/1" while `challenges` holds a certificate (the
// port answers the CA before the run has any certificate). Null in a build
// without TLS.
std::shared_ptr<const ServerContext> MakeChallengeContext(
    std::shared_ptr<const AlpnChallengeSource> challenges);

// One connection's TLS. Not thread-safe; lives on the connection's thread.
class ServerSession {
 public:
  // The handshake over `socket`, which must all be done within
  // `deadlineMs`. Null when it fails or the time runs out: the client is
  // not served.
  static std::unique_ptr<ServerSession> Accept(const ServerContext& context,
                                               platform::SocketHandle socket, int deadlineMs);
  virtual ~ServerSession() = default;

  // As platform::Receive: the count, 0 at the client's end, -1 on error,
  // time-out or abort.
  virtual std::int64_t Read(char* buffer, std::size_t size, int timeoutMs) = 0;
  // As platform::SendAll.
  virtual bool WriteAll(const char* data, std::size_t size, int stallTimeoutMs) = 0;
  // As platform::SendFileRange: the file's bytes, read in pieces and
  // encrypted, or sent with sendfile() where the system encrypts them.
  virtual std::int64_t WriteFileRange(platform::InputFile& file, std::uint64_t offset,
                                      std::uint64_t count, int stallTimeoutMs,
                                      std::atomic<std::uint64_t>* sentSoFar) = 0;
  // Says the end of the data (close_notify), then ends the sending
  // direction.
  virtual void ShutdownSend() = 0;

  // "TLSv1.3", "TLSv1.2"; the protocol that ALPN chose, empty when none.
  virtual std::string Version() const = 0;
  virtual std::string Alpn() const = 0;
  // Whether the system encrypts what this session sends (kernel TLS), so
  // that file bodies go out with sendfile(); decided by the handshake.
  virtual bool SendsThroughKernel() const { return false; }
};

}  // namespace nubrik::tls
