// The ACME client's HTTPS: one connection a request (ACME's requests are few
// and far apart), through the platform's sockets and the socket BIO so that
// every wait has a limit, with OpenSSL on top checking the CA's certificate.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>

#include "acme/acme_transport.h"
#include "acme/http_message.h"
#include "platform/socket.h"
#include "tls/client_trust.h"
#include "tls/socket_bio.h"

namespace nubrik::acme {
namespace {

using Clock = std::chrono::steady_clock;
// No answer is as large as this; a CA that sends more is broken.
constexpr std::size_t kMaxResponseBytes = 4 * 1024 * 1024;

// The plain socket BIO: flush and EOF are all the controls a client needs.
const BIO_METHOD* SocketBioMethod() {
  // Made on the first call and kept for the life of the process, since OpenSSL's BIOs point at
  // their method table instead of copying it.
  static BIO_METHOD* const method = tls::NewSocketBioMethod("nubrik acme socket", 0);
  return method;
}

// Takes the oldest entry of OpenSSL's error queue, usually the root cause, and drops the rest so
// that they are not blamed on a later call. With an empty queue the text is `what` alone.
std::string OpenSslError(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// Tries IPv4 first and IPv6 with whatever time is left. On failure it returns kNoSocket with the
// reason in `error`.
platform::SocketHandle ConnectTo(const HttpsUrl& url, int timeoutMs, std::string* error) {
  if (platform::IsIPv6Address(url.Host)) {
    return platform::Connect(platform::IpFamily::kV6, url.Host, url.Port, timeoutMs, error);
  }
  const auto start = Clock::now();
  platform::SocketHandle socket =
      platform::Connect(platform::IpFamily::kV4, url.Host, url.Port, timeoutMs, error);
  // An IPv6 literal has returned above, so HostIsAddress here means an IPv4 one, for which a
  // second family makes no sense.
  if (socket != platform::kNoSocket || url.HostIsAddress || !platform::HasIPv6()) return socket;
  // A name with only IPv6 addresses, or whose IPv4 ones do not answer.
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // With the time used up, the IPv4 attempt's own error stands.
  if (spent >= timeoutMs) return socket;
  std::string v6Error;
  // The second attempt gets only the remainder: of 10000 ms with 3000 spent, 7000 are left.
  socket = platform::Connect(platform::IpFamily::kV6, url.Host, url.Port,
                             timeoutMs - static_cast<int>(spent), &v6Error);
  // When both attempts fail, the IPv4 reason is kept unless it was that the name has no such
  // address; then the IPv6 one tells more.
  if (socket == platform::kNoSocket && error->rfind(platform::kCannotResolve, 0) == 0) {
    *error = v6Error;
  }
  return socket;
}

// Keeps one SSL_CTX for all its requests; the socket, the session and the deadline belong to a
// single Exchange.
class HttpsTransport : public Transport {
 public:
  // A failure here is not thrown: `context_` stays null and Exchange reports it with each request.
  explicit HttpsTransport(int timeoutMs) : timeoutMs_(timeoutMs) {
    platform::StartSockets();
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) return;
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a chain that does not verify makes SSL_connect fail; the null callback
    // leaves OpenSSL's verdict as it is.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // Each request ends with the connection: a CA that closes without
    // close_notify has still sent the whole, counted answer.
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    tls::TrustSystemRoots(context_);
  }
  ~HttpsTransport() override { SSL_CTX_free(context_); }

  TransportResponse Get(const std::string& url) override { return Exchange("GET", url, {}, {}); }
  // Converse compares the method with "HEAD" to tell ParseResponse that no body follows, so the
  // spelling matters.
  TransportResponse Head(const std::string& url) override { return Exchange("HEAD", url, {}, {}); }
  TransportResponse PostJose(const std::string& url, const std::string& body) override {
    return Exchange("POST", url, "application/jose+json", body);
  }

 private:
  // Runs one request from URL to parsed answer. The failures it detects come back as text in
  // `response.Error`, and from the connection on each path closes the socket.
  TransportResponse Exchange(const std::string& method, const std::string& url,
                             const std::string& contentType, const std::string& body) {
    TransportResponse response;
    const auto parsed = ParseHttpsUrl(url);
    if (!parsed) {
      response.Error = "not an https URL: " + url;
      return response;
    }
    if (context_ == nullptr) {
      response.Error = "TLS is not available";
      return response;
    }
    // The whole exchange, from the connection's start to the answer's end,
    // has one deadline.
    tls::SocketBioState connection;
    // Set before connecting, so that the connection's time counts too: if 2000 of 10000 ms go into
    // it, 8000 remain for the handshake, the request and the answer.
    connection.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    connection.deadlineScope = tls::DeadlineScope::kWholeExchange;
    connection.socket = ConnectTo(*parsed, timeoutMs_, &response.Error);
    if (connection.socket == platform::kNoSocket) {
      response.Error = parsed->Host + ": " + response.Error;
      return response;
    }
    SSL* session = SSL_new(context_);
    // `bio` is also null when there is no session, so the one test below covers both; SSL_free
    // accepts null.
    BIO* bio = session != nullptr ? tls::NewSocketBio(SocketBioMethod(), &connection) : nullptr;
    if (bio == nullptr) {
      SSL_free(session);
      platform::Close(connection.socket);
      response.Error = OpenSslError("cannot start TLS");
      return response;
    }
    // From here the session owns `bio`: one reference serves for reading and writing, and SSL_free
    // releases it. Freeing it separately would be a double free.
    SSL_set_bio(session, bio, bio);
    Converse(session, *parsed, method, contentType, body, &connection, &response);
    // The session goes first, because its BIO was given a pointer to `connection`, a local of this
    // method.
    SSL_free(session);
    platform::Close(connection.socket);
    return response;
  }

  // Handshake, request and answer on a connected session. Leaves the session and the socket to
  // Exchange, so it can return at any point.
  void Converse(SSL* session, const HttpsUrl& url, const std::string& method,
                const std::string& contentType, const std::string& body,
                tls::SocketBioState* connection, TransportResponse* response) {
    // These settings must come before SSL_connect: the context's verify mode covers the chain,
    // while the host that the certificate has to name is set for each session.
    X509_VERIFY_PARAM* verify = SSL_get0_param(session);
    if (url.HostIsAddress) {
      X509_VERIFY_PARAM_set1_ip_asc(verify, url.Host.c_str());
    } else {
      // Names alone go into SNI; an address there is not allowed.
      SSL_set_tlsext_host_name(session, url.Host.c_str());
      // A wildcard must be a whole label: "*.example.com" can match, "ca*.example.com" cannot.
      X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(verify, url.Host.c_str(), 0);
    }
    if (SSL_connect(session) != 1) {
      // The certificate's verdict is looked at first, since it names the cause most exactly. It is
      // still X509_V_OK when the handshake broke before any certificate was checked.
      const long verdict = SSL_get_verify_result(session);
      if (verdict != X509_V_OK) {
        response->Error = url.Host + ": the certificate is not trusted: " +
                          X509_verify_cert_error_string(verdict);
      } else if (tls::MillisecondsLeft(*connection) == 0) {
        response->Error = url.Host + ": no answer in time";
      } else {
        response->Error = OpenSslError((url.Host + ": the TLS handshake failed").c_str());
      }
      // The first two branches leave the queue filled; without this a later request could report
      // these errors as its own.
      ERR_clear_error();
      return;
    }
    const std::string request = FormatRequest(method, url, contentType, body);
    std::size_t written = 0;
    if (SSL_write_ex(session, request.data(), request.size(), &written) != 1 ||
        written != request.size()) {
      response->Error = OpenSslError((url.Host + ": sending failed").c_str());
      return;
    }
    std::string received;
    char buffer[16384];
    for (;;) {
      std::size_t got = 0;
      bool ended = false;
      if (SSL_read_ex(session, buffer, sizeof buffer, &got) != 1) {
        const int reason = SSL_get_error(session, 0);
        // Two cases count as the end of the answer and not as a failure: a proper TLS close, and a
        // protocol error after the socket itself has ended.
        if (reason != SSL_ERROR_ZERO_RETURN && !(reason == SSL_ERROR_SSL && connection->ended)) {
          response->Status = 0;
          response->Error = tls::MillisecondsLeft(*connection) == 0
                                ? url.Host + ": no answer in time"
                                : OpenSslError((url.Host + ": the connection broke").c_str());
          return;
        }
        ended = true;
      }
      // On the closing pass `got` is 0 and nothing is added, but the parser must still run to see
      // `ended`.
      received.append(buffer, got);
      // Checked before parsing, so even a complete answer is refused above the limit. The buffer
      // can pass it by one read at most: 4194304 + 16384 bytes.
      if (received.size() > kMaxResponseBytes) {
        response->Status = 0;
        response->Error = url.Host + ": the answer is too large";
        return;
      }
      // Parses everything received from the start each time, so no parser state is kept between
      // reads.
      switch (ParseResponse(received, ended, method == "HEAD", response)) {
        case ParseState::kComplete:
          return;
        case ParseState::kMalformed:
          // An earlier pass may have filled in a status; 0 keeps a failed exchange from looking
          // answered.
          response->Status = 0;
          response->Error = url.Host + ": the answer is not HTTP";
          return;
        case ParseState::kIncomplete:
          break;
      }
      // SSL_get_error also looks at the error queue, so it has to be empty before the next read.
      ERR_clear_error();
    }
  }

  // Milliseconds for a whole exchange, not for a single wait.
  int timeoutMs_;
  SSL_CTX* context_ = nullptr;
};

}  // namespace

// Gives a transport even when TLS could not be set up; the first request then carries the error.
std::unique_ptr<Transport> MakeHttpsTransport(int timeoutMs) {
  return std::make_unique<HttpsTransport>(timeoutMs);
}

}  // namespace nubrik::acme
