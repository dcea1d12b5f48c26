/*
 * Routes the server's command and disconnect callbacks to one request handler, and starts or stops
 * serving by switching the server active.
 */
#include "http/file_server.h"

namespace nubrik {

FileServer::FileServer(const Publication& publication, AccessLog& log, const ReachProbe* probe)
    : handler_(publication, log, probe) {
  server_.SetOnCommandGet([this](const http::RequestInfo& request, http::ResponseInfo& response) {
    handler_.IdHTTPServer1CommandGet(request, response);
  });
  server_.SetOnDisconnect(
      [this](const http::ClosedConnection& closed) { handler_.IdHTTPServer1Disconnect(closed); });
}

// Runs before the members are destroyed, so callbacks end while handler_ still exists.
FileServer::~FileServer() { Stop(); }

void FileServer::Start(std::uint16_t port) {
  server_.SetDefaultPort(port);
  server_.SetActive(true);
}

void FileServer::Stop() { server_.SetActive(false); }

}  // namespace nubrik
