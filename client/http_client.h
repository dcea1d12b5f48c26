// The address lookup's HTTP client: one GET over plain HTTP and IPv4 (or
// IPv6, for the check from outside over IPv6), no redirects, no proxy, no
// credentials, with time limits so that a silent service cannot hold the
// caller.
#pragma once

#include <string>

#include "client/http_client_error.h"
#include "platform/socket.h"

namespace nubrik {

struct HttpClientLimits {
  int connectMs = 10'000;  // for the connection to be established
  int totalMs = 30'000;    // from the start of the GET to the end of the body
};

class HttpClient {
 public:
  // Connects over `family` only: the host name is resolved to addresses of
  // that family alone, and an IPv6 URL host ("[2001:db8::1]") is taken only
  // over IPv6.
  explicit HttpClient(const HttpClientLimits& limits = HttpClientLimits(),
                      platform::IpFamily family = platform::IpFamily::kV4)
      : limits_(limits), family_(family) {}
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body of a 2xx answer to a GET of `url`. Throws HttpClientError for
  // every other outcome, a Location header on any answer included.
  std::string Get(const std::string& url);

  // The final answer to a GET of `url`, whatever its status. Throws
  // HttpClientError when no whole answer arrives: HttpClientNoAddress when
  // the host has no address of the family.
  struct Answer {
    int Status = 0;
    bool HasLocation = false;
    std::string Body;
  };
  Answer Fetch(const std::string& url);

  // Connections leave from `address` (numeric, of the client's family)
  // instead of the one the system would choose.
  void LeaveFrom(std::string address) { source_ = std::move(address); }

 private:
  HttpClientLimits limits_;
  platform::IpFamily family_;
  std::string source_;
  platform::SocketHandle socket_ = platform::kNoSocket;
};

}  // namespace nubrik
