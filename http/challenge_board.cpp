/*
 * Keeps the answers to certificate checks in memory under one mutex: posting, removing and looking
 * up take the same lock, and lookups hand out copies.
 */
#include "http/challenge_board.h"

#include "http/https_redirect.h"

namespace nubrik::http {

void ChallengeBoard::PostToken(const std::string& token, const std::string& keyAuthorization) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_[token] = keyAuthorization;
}

void ChallengeBoard::RemoveToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_.erase(token);
}

std::optional<std::string> ChallengeBoard::AnswerFor(std::string_view path) const {
  // substr clamps its length, so a path shorter than the prefix simply fails to match; past this
  // line the next substr cannot throw out_of_range.
  if (path.substr(0, kAcmeChallengePath.size()) != kAcmeChallengePath) return std::nullopt;
  const std::string_view token = path.substr(kAcmeChallengePath.size());
  if (token.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tokens_.find(token);
  if (found == tokens_.end()) return std::nullopt;
  // Copied before the lock is released, so a later RemoveToken cannot invalidate it.
  return found->second;
}

void ChallengeBoard::PostCertificate(tls::PemCertificate certificate) {
  std::lock_guard<std::mutex> lock(mutex_);
  certificate_ = std::move(certificate);
}

void ChallengeBoard::RemoveCertificate() {
  std::lock_guard<std::mutex> lock(mutex_);
  certificate_.reset();
}

std::optional<tls::PemCertificate> ChallengeBoard::AlpnChallengeCertificate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return certificate_;
}

}  // namespace nubrik::http
