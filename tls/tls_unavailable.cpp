// A build without OpenSSL: no certificate loads, so every connection is
// plain HTTP.
#include "tls/tls_server.h"

namespace nubrik::tls {

class ServerContext {};

bool Available() { return false; }

LoadResult LoadServerContext(const std::string&, const std::string&) {
  return {nullptr, LoadFailure::kUnavailable};
}

std::unique_ptr<ServerSession> ServerSession::Accept(const ServerContext&, platform::SocketHandle,
                                                     int) {
  return nullptr;
}

}  // namespace nubrik::tls
