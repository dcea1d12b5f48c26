// The HTTP server with the request handler attached: what the program starts
// on ServerSettings.Port, and what tests start on port 0.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "http/http_server.h"
#include "http/request_handler.h"

namespace nubrik {

class FileServer {
 public:
  // `probe`: the check from outside that may be pending (RequestHandler).
  FileServer(const Publication& publication, AccessLog& log, const ReachProbe* probe = nullptr);
  ~FileServer();  // stops
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Serves behind `token` from now on (RequestHandler::SetSecret); before Start.
  void SetSecret(std::string token) { handler_.SetSecret(std::move(token)); }
  // Redirects plain requests from the internet to HTTPS under `origin`
  // (RequestHandler::SetHttpsOrigin); before Start.
  void SetHttpsOrigin(std::function<std::string()> origin) {
    handler_.SetHttpsOrigin(std::move(origin));
  }
  // Activates on `port` (0: the system picks). Throws http::ActivationError.
  void Start(std::uint16_t port);
  // Cuts transfers and returns once every connection has ended.
  void Stop();

  http::HttpServer& Server() { return server_; }

 private:
  RequestHandler handler_;
  http::HttpServer server_;
};

}  // namespace nubrik
