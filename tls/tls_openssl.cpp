// TLS through OpenSSL. The session's bytes go through the socket BIO
// (tls/socket_bio.h), so a stalled client meets the same time limits as on
// a plain connection, and Abort from another thread (deactivation, "切断")
// ends a blocked read or write at once. Kernel TLS adds its controls here.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tls/socket_bio.h"
#include "tls/tls_server.h"

// Kernel TLS where the system offers it (Linux) and OpenSSL was built with
// it; elsewhere OpenSSL encrypts every byte.
#if defined(__linux__) && !defined(OPENSSL_NO_KTLS)
#define NUBRIK_KERNEL_TLS 1
#include "tls/kernel_tls.h"
#endif

namespace nubrik::tls {

class ServerContext {
 public:
  explicit ServerContext(SSL_CTX* context) : context_(context) {}
  ~ServerContext() { SSL_CTX_free(context_); }
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;
  SSL_CTX* Get() const { return context_; }

  // Answers "acme-tls/1" while a CA checks; null: never.
  std::shared_ptr<const AlpnChallengeSource> challenges;

 private:
  SSL_CTX* context_;
};

namespace {

using Clock = std::chrono::steady_clock;

// TLS 1.2's suites of Mozilla's "intermediate" configuration with forward
// secrecy from ECDHE; 1.3's own suites are all of that kind.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// A file body is read and encrypted in pieces of this size: four full
// records, and little memory per connection.
constexpr std::size_t kFilePiece = 64 * 1024;

// The BIO's state: the socket and its limits (the deadline is the next
// read's), and what kernel TLS needs.
struct Transport : SocketBioState {
  bool kernelSends = false;  // the system encrypts what is sent
  int recordType = -1;       // the next write's record type, when not data
};

#ifdef NUBRIK_KERNEL_TLS
// OpenSSL's BIO controls for kernel TLS that bio.h names only in a comment.
constexpr int kSetKernelKeys = 72;
constexpr int kNextWriteIsRecord = 74;
constexpr int kNextWriteIsData = 75;
// A file body goes to the system in pieces of this size (sixteen full
// records), each a call of its own, so that a stop takes effect between
// them and the last record of each is pushed out.
constexpr std::size_t kKernelFilePiece = 256 * 1024;

Transport* TransportOf(BIO* bio) { return static_cast<Transport*>(SocketBioStateOf(bio)); }

int WriteRecordOrData(BIO* bio, const char* data, int size) {
  // With the system encrypting, OpenSSL hands over the plain bytes, and
  // says before a write when they are a record other than application
  // data; that holds for the one write, however short.
  Transport* transport = TransportOf(bio);
  const int recordType = std::exchange(transport->recordType, -1);
  if (recordType >= 0 && size > 0) {
    BIO_clear_retry_flags(bio);
    return kernel::SendRecord(transport->socket, static_cast<unsigned char>(recordType), data,
                              static_cast<std::size_t>(size), transport->stallTimeoutMs)
               ? size
               : -1;
  }
  return WriteToSocket(bio, data, size);
}

long ControlKernelTls(BIO* bio, int command, long number, void* pointer) {
  Transport* transport = TransportOf(bio);
  if (transport == nullptr) return 0;
  switch (command) {
    case kSetKernelKeys:
      // Only the sending direction (any number but 0): OpenSSL keeps
      // reading and decrypting, so the reads' time limits stay as they are.
      if (number == 0 || !kernel::StartSending(transport->socket, pointer)) return 0;
      transport->kernelSends = true;
      return 1;
    case BIO_CTRL_GET_KTLS_SEND:
      return transport->kernelSends ? 1 : 0;
    case kNextWriteIsRecord:
      transport->recordType = static_cast<int>(number);
      return 1;
    case kNextWriteIsData:
      transport->recordType = -1;
      return 1;
    case BIO_C_GET_FD: {  // where SSL_sendfile sends
      const int fd = static_cast<int>(transport->socket);
      if (pointer != nullptr) *static_cast<int*>(pointer) = fd;
      return fd;
    }
    default:
      return ControlSocket(bio, command, number, pointer);
  }
}
#endif

const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = [] {
    // A descriptor, so that SSL_sendfile finds the socket.
    BIO_METHOD* made = NewSocketBioMethod("nubrik socket", BIO_TYPE_DESCRIPTOR);
#ifdef NUBRIK_KERNEL_TLS
    if (made != nullptr) {
      BIO_meth_set_write(made, WriteRecordOrData);
      BIO_meth_set_ctrl(made, ControlKernelTls);
    }
#endif
    return made;
  }();
  return method;
}

// Chooses "http/1.1" when the client offers it. A client that offers only
// other protocols is served without ALPN: what it sends then decides.
int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outLength,
                 const unsigned char* offered, unsigned int offeredLength, void*) {
  static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLength, kHttp11, sizeof kHttp11, offered, offeredLength) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

class OpenSslSession final : public ServerSession {
 public:
  OpenSslSession(SSL* ssl, std::unique_ptr<Transport> transport)
      : ssl_(ssl), transport_(std::move(transport)) {}
  ~OpenSslSession() override { SSL_free(ssl_); }

  std::int64_t Read(char* buffer, std::size_t size, int timeoutMs) override {
    SetReadLimit(timeoutMs);
    const int wanted = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    const int got = SSL_read(ssl_, buffer, wanted);
    if (got > 0) return got;
    const int error = SSL_get_error(ssl_, got);
    ERR_clear_error();
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }

  bool WriteAll(const char* data, std::size_t size, int stallTimeoutMs) override {
    transport_->stallTimeoutMs = stallTimeoutMs;
    while (size > 0) {
      const int piece = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
      const int sent = SSL_write(ssl_, data, piece);
      if (sent <= 0) {
        ERR_clear_error();
        return false;
      }
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  std::int64_t WriteFileRange(platform::InputFile& file, std::uint64_t offset, std::uint64_t count,
                              int stallTimeoutMs, std::atomic<std::uint64_t>* sentSoFar) override {
#ifdef NUBRIK_KERNEL_TLS
    if (transport_->kernelSends) {
      return SendFileThroughKernel(file, offset, count, stallTimeoutMs, sentSoFar);
    }
#endif
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, kFilePiece)));
    std::uint64_t done = 0;
    while (done < count) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - done, piece.size()));
      const std::int64_t read = file.ReadAt(offset + done, piece.data(), wanted);
      if (read < 0) return -1;
      if (read == 0) break;  // the file ended early
      if (!WriteAll(piece.data(), static_cast<std::size_t>(read), stallTimeoutMs)) return -1;
      done += static_cast<std::uint64_t>(read);
      if (sentSoFar) platform::AddSent(*sentSoFar, static_cast<std::uint64_t>(read));
    }
    return static_cast<std::int64_t>(done);
  }

#ifdef NUBRIK_KERNEL_TLS
  // sendfile() on the socket; the system encrypts the pages as it sends.
  std::int64_t SendFileThroughKernel(platform::InputFile& file, std::uint64_t offset,
                                     std::uint64_t count, int stallTimeoutMs,
                                     std::atomic<std::uint64_t>* sentSoFar) {
    transport_->stallTimeoutMs = stallTimeoutMs;
    const int fileFd = static_cast<int>(file.NativeHandle());
    std::uint64_t done = 0;
    while (done < count) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kKernelFilePiece));
      const ossl_ssize_t sent =
          SSL_sendfile(ssl_, fileFd, static_cast<off_t>(offset + done), piece, 0);
      if (sent > 0) {
        done += static_cast<std::uint64_t>(sent);
        if (sentSoFar) platform::AddSent(*sentSoFar, static_cast<std::uint64_t>(sent));
        continue;
      }
      if (sent == 0) break;  // the file ended early
      const int error = SSL_get_error(ssl_, static_cast<int>(sent));
      ERR_clear_error();
      if (error != SSL_ERROR_WANT_WRITE) return -1;
      if (!kernel::WaitUntilWritable(transport_->socket, stallTimeoutMs)) return -1;
    }
    return static_cast<std::int64_t>(done);
  }
#endif

  void ShutdownSend() override {
    // Only our close_notify; the client's is not waited for. A client
    // that no longer reads must not hold the thread: a short stall limit.
    transport_->stallTimeoutMs = 1000;
    if (SSL_shutdown(ssl_) < 0) ERR_clear_error();
    platform::ShutdownSend(transport_->socket);
  }

  std::string Version() const override { return SSL_get_version(ssl_); }

  bool SendsThroughKernel() const override { return transport_->kernelSends; }

  std::string Alpn() const override {
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl_, &protocol, &length);
    return std::string(reinterpret_cast<const char*>(protocol), protocol ? length : 0);
  }

  void SetReadLimit(int timeoutMs) {
    if (timeoutMs < 0) {
      transport_->deadline.reset();
    } else {
      transport_->deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
  }

  void SetStallLimit(int stallTimeoutMs) { transport_->stallTimeoutMs = stallTimeoutMs; }

 private:
  SSL* ssl_;
  std::unique_ptr<Transport> transport_;
};

bool FileReads(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// The first private key in a PEM file; null when there is none.
EVP_PKEY* ReadPrivateKey(const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(file, nullptr, nullptr, nullptr);
  BIO_free(file);
  return key;
}

}  // namespace

bool Available() { return true; }

namespace {

std::shared_ptr<ServerContext> NewServerContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return nullptr;
  auto owned = std::make_shared<ServerContext>(context);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_cipher_list(context, kTls12Ciphers);
  // Compression opens the door to CRIME; renegotiation is a way to make the
  // server work for nothing. The client's own cipher order counts (every
  // suite offered is strong). A client that goes without close_notify ends
  // like a plain one.
  SSL_CTX_set_options(
      context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
#ifdef NUBRIK_KERNEL_TLS
  // Once the handshake is done, OpenSSL offers the sending keys to the
  // socket's BIO, which hands them to the system where it can take them.
  SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS);
#endif
  SSL_CTX_clear_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_alpn_select_cb(context, SelectHttp11, nullptr);
  // Each read takes what has arrived, up to a full buffer, rather than a
  // record's header and then its body: a handshake flight or a request
  // costs one read of the socket instead of two per record. Every byte
  // still goes through OpenSSL, so nothing waits on the socket for data
  // already read.
  SSL_CTX_set_read_ahead(context, 1);
  return owned;
}

}  // namespace

LoadResult LoadServerContext(const std::string& certificateFile, const std::string& keyFile) {
  std::shared_ptr<ServerContext> owned = NewServerContext();
  if (!owned) return {nullptr, LoadFailure::kUnavailable};
  SSL_CTX* context = owned->Get();
  LoadFailure failure = LoadFailure::kNone;
  if (!FileReads(certificateFile) ||
      SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
    failure = LoadFailure::kCertificateUnreadable;
  } else if (EVP_PKEY* key = ReadPrivateKey(keyFile); key == nullptr) {
    failure = LoadFailure::kKeyUnreadable;
  } else {
    // Refused when it is not the certificate's key (of another type too).
    if (SSL_CTX_use_PrivateKey(context, key) != 1 || SSL_CTX_check_private_key(context) != 1) {
      failure = LoadFailure::kKeyMismatch;
    }
    EVP_PKEY_free(key);
  }
  ERR_clear_error();
  if (failure != LoadFailure::kNone) return {nullptr, failure};
  return {std::move(owned), LoadFailure::kNone};
}

// A CA's check over "acme-tls/1" (RFC 8737): the client hello decides,
// before the certificate is chosen, whether this handshake shows the
// challenge's certificate in place of the context's own.
namespace {

int ChallengeMarkIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Whether the client's ALPN list (two bytes of length, then names each
// after its length byte) holds `name`.
bool OffersProtocol(const unsigned char* list, std::size_t size, std::string_view name) {
  if (size < 2) return false;
  std::size_t at = 2;
  const std::size_t end = std::min<std::size_t>(size, 2 + ((std::size_t{list[0]} << 8) | list[1]));
  while (at < end) {
    const std::size_t length = list[at++];
    if (length > end - at) return false;
    if (std::string_view(reinterpret_cast<const char*>(list + at), length) == name) return true;
    at += length;
  }
  return false;
}

bool UseChallengeCertificate(SSL* ssl, const PemCertificate& pem) {
  BIO* certificateText =
      BIO_new_mem_buf(pem.ChainPem.data(), static_cast<int>(pem.ChainPem.size()));
  BIO* keyText = BIO_new_mem_buf(pem.KeyPem.data(), static_cast<int>(pem.KeyPem.size()));
  X509* certificate =
      certificateText ? PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = keyText ? PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr) : nullptr;
  const bool used = certificate != nullptr && key != nullptr &&
                    SSL_use_certificate(ssl, certificate) == 1 &&
                    SSL_use_PrivateKey(ssl, key) == 1 && SSL_check_private_key(ssl) == 1;
  X509_free(certificate);
  EVP_PKEY_free(key);
  BIO_free(certificateText);
  BIO_free(keyText);
  ERR_clear_error();
  return used;
}

int ChooseChallengeCertificate(SSL* ssl, int*, void* argument) {
  const auto* context = static_cast<const ServerContext*>(argument);
  const unsigned char* list = nullptr;
  std::size_t size = 0;
  if (!context->challenges ||
      SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &list,
                                &size) != 1 ||
      !OffersProtocol(list, size, kAcmeTlsProtocol)) {
    return SSL_CLIENT_HELLO_SUCCESS;
  }
  std::optional<PemCertificate> pem = context->challenges->AlpnChallengeCertificate();
  if (pem && UseChallengeCertificate(ssl, *pem)) {
    SSL_set_ex_data(ssl, ChallengeMarkIndex(), const_cast<char*>(kAcmeTlsProtocol));
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

// "acme-tls/1" for the handshake that shows the challenge's certificate,
// else as every other context.
int SelectChallengeOrHttp11(SSL* ssl, const unsigned char** out, unsigned char* outLength,
                            const unsigned char* offered, unsigned int offeredLength,
                            void* argument) {
  if (SSL_get_ex_data(ssl, ChallengeMarkIndex()) == nullptr) {
    return SelectHttp11(ssl, out, outLength, offered, offeredLength, argument);
  }
  static const unsigned char kAcmeTls[] = {10, 'a', 'c', 'm', 'e', '-', 't', 'l', 's', '/', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLength, kAcmeTls, sizeof kAcmeTls, offered,
                            offeredLength) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

void AnswerChallenges(ServerContext& context,
                      std::shared_ptr<const AlpnChallengeSource> challenges) {
  if (!challenges) return;
  context.challenges = std::move(challenges);
  SSL_CTX_set_client_hello_cb(context.Get(), ChooseChallengeCertificate, &context);
  SSL_CTX_set_alpn_select_cb(context.Get(), SelectChallengeOrHttp11, nullptr);
}

}  // namespace

LoadResult LoadServerContextPem(const PemCertificate& certificate,
                                std::shared_ptr<const AlpnChallengeSource> challenges) {
  std::shared_ptr<ServerContext> owned = NewServerContext();
  if (!owned) return {nullptr, LoadFailure::kUnavailable};
  SSL_CTX* context = owned->Get();
  LoadFailure failure = LoadFailure::kNone;
  BIO* chain =
      BIO_new_mem_buf(certificate.ChainPem.data(), static_cast<int>(certificate.ChainPem.size()));
  X509* leaf = chain ? PEM_read_bio_X509(chain, nullptr, nullptr, nullptr) : nullptr;
  if (leaf == nullptr || SSL_CTX_use_certificate(context, leaf) != 1) {
    failure = LoadFailure::kCertificateUnreadable;
  } else {
    // The rest of the text: the chain, sent after the certificate.
    while (X509* next = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) {
      if (SSL_CTX_add0_chain_cert(context, next) != 1) X509_free(next);
    }
    BIO* keyText =
        BIO_new_mem_buf(certificate.KeyPem.data(), static_cast<int>(certificate.KeyPem.size()));
    EVP_PKEY* key = keyText ? PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyText);
    if (key == nullptr) {
      failure = LoadFailure::kKeyUnreadable;
    } else {
      if (SSL_CTX_use_PrivateKey(context, key) != 1 || SSL_CTX_check_private_key(context) != 1) {
        failure = LoadFailure::kKeyMismatch;
      }
      EVP_PKEY_free(key);
    }
  }
  X509_free(leaf);
  BIO_free(chain);
  ERR_clear_error();
  if (failure != LoadFailure::kNone) return {nullptr, failure};
  AnswerChallenges(*owned, std::move(challenges));
  return {std::move(owned), LoadFailure::kNone};
}

std::shared_ptr<const ServerContext> MakeChallengeContext(
    std::shared_ptr<const AlpnChallengeSource> challenges) {
  std::shared_ptr<ServerContext> owned = NewServerContext();
  if (owned) AnswerChallenges(*owned, std::move(challenges));
  return owned;
}

std::unique_ptr<ServerSession> ServerSession::Accept(const ServerContext& context,
                                                     platform::SocketHandle socket,
                                                     int deadlineMs) {
  const BIO_METHOD* method = SocketBioMethod();
  if (method == nullptr) return nullptr;
  SSL* ssl = SSL_new(context.Get());
  if (ssl == nullptr) return nullptr;
  auto transport = std::make_unique<Transport>();
  transport->socket = socket;
  BIO* bio = NewSocketBio(method, transport.get());
  if (bio == nullptr) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_bio(ssl, bio, bio);  // the session owns the BIO from here on
  auto session = std::make_unique<OpenSslSession>(ssl, std::move(transport));
  // The handshake's reads share one deadline, so a client that sends a
  // byte now and then holds the thread no longer than a silent one; its
  // writes stall no longer than that either.
  session->SetReadLimit(deadlineMs);
  session->SetStallLimit(deadlineMs);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return session;
}

}  // namespace nubrik::tls
