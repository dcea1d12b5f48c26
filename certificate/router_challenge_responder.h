// Answers a CA's checks through this program's server: the key
// authorization on the board for http-01, the challenge certificate for
// tls-alpn-01. The CA comes to port 80 or 443 of the address; over IPv4 the
// router forwards that port to the listening port for the length of the
// check (a temporary mapping, removed when the check ends). Over IPv6 no
// port is translated: only a listening port of 80 or 443 is reachable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "acme/acme_client.h"
#include "certificate/https_rules.h"
#include "http/challenge_board.h"
#include "platform/port_mapper.h"

namespace nubrik {

class RouterChallengeResponder final : public acme::ChallengeResponder {
 public:
  RouterChallengeResponder(http::ChallengeBoard& board, std::uint16_t listeningPort,
                           bool mapOnRouter);
  // Removes what is still mapped or posted.
  ~RouterChallengeResponder() override;

  std::vector<acme::ChallengeKind> Answerable(const acme::Identifier& identifier) override;
  bool Publish(acme::ChallengeKind kind, const acme::Identifier& identifier,
               const std::string& token, const std::string& keyAuthorization) override;
  void Withdraw(acme::ChallengeKind kind, const std::string& token) override;

 private:
  bool MapTemporarily(std::uint16_t externalPort);
  void Unmap();

  http::ChallengeBoard& board_;
  std::uint16_t listeningPort_;
  bool mapOnRouter_;
  std::unique_ptr<platform::PortMapper> mapper_;
  std::optional<platform::Router> router_;
  std::optional<platform::MappingRequest> mapped_;
};

}  // namespace nubrik
