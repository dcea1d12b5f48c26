/*
 * Makes an ACME challenge reachable from outside for as long as the CA checks it. Publish first
 * sees that the challenge's port leads here, through a router mapping when the program listens on
 * another port, and only then puts the answer on the board; Withdraw takes both back. At most one
 * mapping is tracked at a time, in mapped_, while the mapper and the router found are kept for
 * later challenges.
 */
#include "certificate/router_challenge_responder.h"

namespace nubrik {
namespace {

// How long the router is looked for, and how long the temporary mapping
// lives should the program end without removing it.
constexpr int kRouterWaitMs = 2000;
constexpr std::uint32_t kTemporaryLeaseSeconds = 600;
constexpr char kTemporaryDescription[] = "Nubrik certificate check";

}  // namespace

RouterChallengeResponder::RouterChallengeResponder(http::ChallengeBoard& board,
                                                   std::uint16_t listeningPort, bool mapOnRouter)
    : board_(board), listeningPort_(listeningPort), mapOnRouter_(mapOnRouter) {}

RouterChallengeResponder::~RouterChallengeResponder() {
  board_.RemoveCertificate();
  Unmap();
}

std::vector<acme::ChallengeKind> RouterChallengeResponder::Answerable(
    const acme::Identifier& identifier) {
  return AnswerableKinds(identifier, listeningPort_, mapOnRouter_);
}

bool RouterChallengeResponder::Publish(acme::ChallengeKind kind, const acme::Identifier& identifier,
                                       const std::string& token,
                                       const std::string& keyAuthorization) {
  const std::uint16_t port = ChallengePort(kind);
  if (port != listeningPort_ && !MapTemporarily(port)) return false;
  if (kind == acme::ChallengeKind::kHttp01) {
    board_.PostToken(token, keyAuthorization);
    return true;
  }
  std::optional<acme::ChallengeCertificate> made =
      acme::MakeTlsAlpnCertificate(identifier, keyAuthorization);
  // The mapping may already be up by now, so a failed certificate must take it down again.
  if (!made) {
    Unmap();
    return false;
  }
  board_.PostCertificate({made->CertificatePem, made->KeyPem});
  return true;
}

void RouterChallengeResponder::Withdraw(acme::ChallengeKind kind, const std::string& token) {
  if (kind == acme::ChallengeKind::kHttp01) {
    board_.RemoveToken(token);
  } else {
    board_.RemoveCertificate();
  }
  Unmap();
}

bool RouterChallengeResponder::MapTemporarily(std::uint16_t externalPort) {
  // mapped_ holds a single mapping; one still standing would be forgotten, and stay on the router,
  // if it were overwritten.
  Unmap();
  if (!mapper_) mapper_ = platform::MakePortMapper();
  if (!mapper_) return false;
  // A failed search leaves router_ empty, so the next challenge searches again.
  if (!router_) router_ = mapper_->FindRouter(kRouterWaitMs);
  if (!router_) return false;
  platform::MappingRequest request;
  request.ExternalPort = externalPort;
  request.InternalPort = listeningPort_;
  request.InternalAddress = router_->InternalAddress;
  request.LeaseSeconds = kTemporaryLeaseSeconds;
  request.Description = kTemporaryDescription;
  platform::MappingAnswer answer = mapper_->AddMapping(request);
  // This router refuses leases that run out. A lease of 0 stays until Unmap removes it.
  if (answer.Status == platform::MappingStatus::kOnlyPermanentLeases) {
    request.LeaseSeconds = 0;
    answer = mapper_->AddMapping(request);
  }
  if (answer.Status != platform::MappingStatus::kMapped) return false;
  platform::MappingRequest made = request;
  // An ExternalPort of 0 counts as no port reported, and the requested one stands.
  if (answer.ExternalPort != 0) made.ExternalPort = answer.ExternalPort;
  // Recorded before the port is compared, so that Unmap below names the port the router reported,
  // not the one asked for.
  mapped_ = made;
  // A router that chose another outside port forwards nothing the CA
  // comes to.
  if (made.ExternalPort != externalPort) {
    Unmap();
    return false;
  }
  return true;
}

void RouterChallengeResponder::Unmap() {
  if (mapped_ && mapper_) mapper_->RemoveMapping(*mapped_);
  mapped_.reset();
}

}  // namespace nubrik
