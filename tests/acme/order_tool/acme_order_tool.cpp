// Obtains one certificate from an ACME CA with the program's client, and
// answers the CA's check itself: http-01 on port 80 or tls-alpn-01 on port
// 443 of --listen. For the end-to-end test against a real ACME server in a
// network namespace; Linux only.
//
//   acme_order_tool --directory URL (--ip ADDRESS | --dns NAME)
//                   --challenge http-01|tls-alpn-01|none --out FOLDER
//                   [--not-after SECONDS-SINCE-1970]
//   acme_order_tool --get URL --out FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "acme/acme_client.h"

namespace {

using namespace nubrik::acme;

const char* FailureName(OrderFailure failure) {
  switch (failure) {
    case OrderFailure::kNone:
      return "none";
    case OrderFailure::kUnreachable:
      return "unreachable";
    case OrderFailure::kRefused:
      return "refused";
    case OrderFailure::kRateLimited:
      return "rate limited";
    case OrderFailure::kNotForwarded:
      return "not forwarded";
    case OrderFailure::kChallengeFailed:
      return "challenge failed";
    case OrderFailure::kTimedOut:
      return "timed out";
    case OrderFailure::kCancelled:
      return "cancelled";
  }
  return "?";
}

// Opens a listening TCP socket on a numeric address; inet_pton reads literals and resolves no
// names. Returns the descriptor, which the caller closes, or -1 after printing why bind or listen
// failed.
int ListenOn(const std::string& address, int port) {
  // A colon occurs in IPv6 text and not in dotted IPv4, so it picks the family.
  const bool v6 = address.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
    length = sizeof *in4;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
    std::perror("listen");
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives each read and write on a connection five seconds. The servers handle one connection at a
// time, so a silent peer would otherwise hold up the next check and also main's join.
void SetTimeouts(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The answers published now, by token; read by the server threads.
class Answers : public ChallengeResponder {
 public:
  // With serve false, Publish still reports success but hands nothing out, so the client goes on
  // to a check that ServeHttp answers with 404.
  explicit Answers(ChallengeKind kind, bool serve) : kind_(kind), serve_(serve) {}

  std::vector<ChallengeKind> Answerable(const Identifier&) override { return {kind_}; }
  // Stores the answer before returning true, so a server thread can give it to a connection that
  // arrives right after. If the certificate can't be made, it returns false and leaves both stores
  // as they were.
  bool Publish(ChallengeKind kind, const Identifier& identifier, const std::string& token,
               const std::string& keyAuthorization) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind == ChallengeKind::kTlsAlpn01) {
      auto certificate = MakeTlsAlpnCertificate(identifier, keyAuthorization);
      if (!certificate) return false;
      alpn_ = *certificate;
    }
    if (serve_) http_[token] = keyAuthorization;
    std::cout << "published " << (kind == ChallengeKind::kHttp01 ? "http-01" : "tls-alpn-01") << " "
              << token << std::endl;
    return true;
  }
  // The certificate slot isn't tied to a token, so withdrawing any token empties it; this fits one
  // order with one challenge at a time.
  void Withdraw(ChallengeKind, const std::string& token) override {
    std::lock_guard<std::mutex> lock(mutex_);
    http_.erase(token);
    alpn_.reset();
    std::cout << "withdrawn " << token << std::endl;
  }

  std::string HttpAnswer(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = http_.find(token);
    return found == http_.end() ? std::string() : found->second;
  }
  // Returns a copy made under the lock, so the TLS thread can go on using it while Withdraw clears
  // the original.
  std::optional<ChallengeCertificate> AlpnCertificate() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!serve_) return std::nullopt;
    return alpn_;
  }

 private:
  ChallengeKind kind_;
  bool serve_;
  std::mutex mutex_;
  std::map<std::string, std::string> http_;
  std::optional<ChallengeCertificate> alpn_;
};

// Answers connections one after another until accept4 fails, which is how main ends the thread.
void ServeHttp(int listener, Answers& answers) {
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    SetTimeouts(client);
    std::string request;
    char buffer[2048];
    // A request may arrive in pieces, so the whole text is searched after each read for the blank
    // line that ends the headers. Reading also stops once 16384 bytes are in, on a timeout or when
    // the peer closes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string prefix = "GET /.well-known/acme-challenge/";
    std::string answer;
    if (request.rfind(prefix, 0) == 0) {
      // The token runs up to the space before the HTTP version. For "GET
      // /.well-known/acme-challenge/abc HTTP/1.1" the prefix takes 32 characters and end is 35, so
      // substr(32, 3) gives "abc".
      const std::size_t end = request.find(' ', prefix.size());
      answer = answers.HttpAnswer(request.substr(prefix.size(), end - prefix.size()));
    }
    const std::string response =
        answer.empty()
            ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
            : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                  std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
    ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

// Lets the handshake go on when the client's list contains acme-tls/1; a list without it ends in a
// fatal alert.
int SelectAcmeTls(SSL*, const unsigned char** out, unsigned char* outLength,
                  const unsigned char* in, unsigned int inLength, void*) {
  // ALPN names carry a length byte, here 0x0a for the ten characters. The literal is split because
  // the "a" of acme would otherwise be read as a further hex digit, and sizeof minus 1 drops the
  // closing NUL.
  static const unsigned char kProtocol[] =
      "\x0a"
      "acme-tls/1";
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outLength, kProtocol, sizeof kProtocol - 1, in, inLength) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// The handshake itself is the answer: the CA reads the certificate shown in it and needs no
// application data. A new context per connection picks up what is published at that moment; with
// nothing published the connection is just closed.
void ServeTlsAlpn(int listener, Answers& answers) {
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    SetTimeouts(client);
    const auto certificate = answers.AlpnCertificate();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_alpn_select_cb(context, SelectAcmeTls, nullptr);
    bool ready = false;
    if (certificate) {
      // The BIOs read the PEM text in place, with -1 meaning up to the NUL, so certificate has to
      // outlive them.
      BIO* certificateText = BIO_new_mem_buf(certificate->CertificatePem.data(), -1);
      BIO* keyText = BIO_new_mem_buf(certificate->KeyPem.data(), -1);
      X509* x509 = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
      EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
      ready = x509 != nullptr && key != nullptr && SSL_CTX_use_certificate(context, x509) == 1 &&
              SSL_CTX_use_PrivateKey(context, key) == 1;
      X509_free(x509);
      EVP_PKEY_free(key);
      BIO_free(certificateText);
      BIO_free(keyText);
    }
    if (ready) {
      SSL* session = SSL_new(context);
      SSL_set_fd(session, client);
      if (SSL_accept(session) == 1) {
        SSL_shutdown(session);
      } else {
        ERR_print_errors_fp(stderr);
      }
      // SSL_set_fd leaves the socket with the caller, so SSL_free doesn't close client and the
      // close below is needed.
      SSL_free(session);
    }
    SSL_CTX_free(context);
    ::close(client);
  }
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  // Arguments are read in pairs, so a last name without a value is dropped. A missing option later
  // reads as an empty string through operator[].
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  auto transport = MakeHttpsTransport(10000);

  if (options.count("--get")) {
    const TransportResponse response = transport->Get(options["--get"]);
    if (response.Status != 200) {
      std::cerr << "GET failed: " << response.Status << " " << response.Error << "\n";
      return 1;
    }
    return WriteFile(options["--out"], response.Body) ? 0 : 1;
  }

  Identifier identifier;
  if (options.count("--dns")) {
    identifier = {Identifier::Kind::kDns, options["--dns"]};
  } else {
    identifier = {Identifier::Kind::kIp, options["--ip"]};
  }
  const std::string challenge = options["--challenge"];
  const std::string listen = options.count("--listen") ? options["--listen"] : identifier.Value;
  const bool alpn = challenge == "tls-alpn-01";
  Answers answers(alpn ? ChallengeKind::kTlsAlpn01 : ChallengeKind::kHttp01, challenge != "none");
  // The socket is listening before the order starts, so a CA that connects early waits in the
  // backlog rather than being refused.
  const int listener = ListenOn(listen, alpn ? 443 : 80);
  if (listener < 0) return 2;
  std::thread server(alpn ? ServeTlsAlpn : ServeHttp, listener, std::ref(answers));

  auto key = AccountKey::Generate();
  Client client(options["--directory"], *key, *transport);
  OrderOptions order;
  order.TimeLimit = std::chrono::seconds(60);
  if (options.count("--not-after")) {
    order.NotAfter = std::chrono::system_clock::from_time_t(std::stoll(options["--not-after"]));
  }
  const OrderResult result = client.Obtain(identifier, answers, order);

  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  // On Linux the shutdown above makes the blocked accept4 fail, which a bare close wouldn't do.
  // The join has to come before answers goes out of scope, since the thread holds a reference to
  // it.
  server.join();
  if (!result.Certificate) {
    std::cout << "failed: " << FailureName(result.Failure) << ": " << result.Detail << std::endl;
    return 1;
  }
  const std::string out = options["--out"];
  if (!WriteFile(out + "/chain.pem", result.Certificate->ChainPem) ||
      !WriteFile(out + "/key.pem", result.Certificate->KeyPem)) {
    return 1;
  }
  // Whole hours divided by 24 in integers: a lifetime of 6 days and 7 seconds is 144 hours,
  // printed as 6 days; 6 days and 23 hours also gives 6.
  const auto days = std::chrono::duration_cast<std::chrono::hours>(result.Certificate->NotAfter -
                                                                   result.Certificate->NotBefore)
                        .count() /
                    24;
  std::cout << "issued by " << result.Certificate->IssuerName << ", valid " << days << " days"
            << std::endl;
  return 0;
}
