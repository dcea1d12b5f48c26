// A build without OpenSSL: no certificate loads, so every connection is
// plain HTTP.
#include "tls/tls_server.h"

namespace nubrik::tls {

class ServerContext {};

bool Available() { return false; }

LoadResult LoadServerContext(const std::string&, const std::string&) {
  return {nullptr, LoadFailure::kUnavailable};
}

LoadResult LoadServerContextPem(const PemCertificate&, std::shared_ptr<const AlpnChallengeSource>) {
  return {nullptr, LoadFailure::kUnavailable};
}

std::shared_ptr<const ServerContext> MakeChallengeContext(
    std::shared_ptr<const AlpnChallengeSource>) {
  return nullptr;
}

std::unique_ptr<ServerSession> ServerSession::Accept(const ServerContext&, platform::SocketHandle,
                                                     int) {
  return nullptr;
}

}  // namespace nubrik::tls
