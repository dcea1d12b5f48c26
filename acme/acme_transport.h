// The ACME client's way to the CA: HTTPS requests, seen through an interface
// so that the protocol is tested against a scripted CA.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace nubrik::acme {

struct TransportResponse {
  int Status = 0;  // 0: no answer (name, connection, TLS, time-out)
  // Header names in lower case ("replay-nonce", "location", "link").
  std::multimap<std::string, std::string> Headers;
  std::string Body;
  std::string Error;  // why there was no answer
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransportResponse Get(const std::string& url) = 0;
  virtual TransportResponse Head(const std::string& url) = 0;
  // Content-Type "application/jose+json".
  virtual TransportResponse PostJose(const std::string& url, const std::string& body) = 0;
};

// HTTPS through OpenSSL: the server's certificate is checked against the
// system's roots and, when SSL_CERT_FILE is set, the roots in that file.
std::unique_ptr<Transport> MakeHttpsTransport(int timeoutMs);

}  // namespace nubrik::acme
