// The address lookup's HTTP client: one GET over plain HTTP and IPv4, no
// redirects, no proxy, no credentials, with time limits so that a silent
// service cannot hold the caller.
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
  explicit HttpClient(const HttpClientLimits& limits = HttpClientLimits()) : limits_(limits) {}
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body of a 2xx answer to a GET of `url`. Throws HttpClientError for
  // every other outcome, a Location header on any answer included.
  std::string Get(const std::string& url);

  // The final answer to a GET of `url`, whatever its status. Throws
  // HttpClientError when no whole answer arrives.
  struct Answer {
    int Status = 0;
    bool HasLocation = false;
    std::string Body;
  };
  Answer Fetch(const std::string& url);

 private:
  HttpClientLimits limits_;
  platform::SocketHandle socket_ = platform::kNoSocket;
};

}  // namespace nubrik
