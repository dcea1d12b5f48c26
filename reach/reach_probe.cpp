/*
 * Keeps the pairs the server answers at the moment in pending_, guarded by mutex_ because checks
 * and connection threads use it at once. Begin adds a pair, AnswerFor finds one by its path, and
 * End takes it out again.
 */
#include "reach/reach_probe.h"

#include "platform/random.h"

namespace nubrik {
namespace {

// 128 bits each: nobody guesses them within the few seconds they live.
constexpr std::size_t kRandomBytes = 16;

std::optional<std::string> RandomHex() {
  unsigned char bytes[kRandomBytes];
  if (!platform::RandomBytes(bytes, sizeof bytes)) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    // High half first: 0xA7 becomes "a7". Sixteen bytes give 32 characters, within the 16 to 64
    // that IsReachToken accepts.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

std::optional<ReachProbe::Pair> ReachProbe::Begin() {
  std::optional<std::string> nonce = RandomHex();
  std::optional<std::string> answer = RandomHex();
  if (!nonce || !answer) return std::nullopt;
  Pair pair{*nonce, *answer};
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(pair);
  return pair;
}

void ReachProbe::End(const Pair& pair) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(pending_, [&pair](const Pair& pending) { return pending.Nonce == pair.Nonce; });
}

void ReachProbe::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
}

std::optional<std::string> ReachProbe::AnswerFor(std::string_view documentPath) const {
  if (!documentPath.starts_with(kReachProbePath)) return std::nullopt;
  documentPath.remove_prefix(kReachProbePath.size());
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Pair& pending : pending_) {
    // The whole rest of the path must equal the nonce. The answer is copied out under the lock, so
    // it stays valid if End runs right after.
    if (documentPath == pending.Nonce) return pending.Answer;
  }
  return std::nullopt;
}

}  // namespace nubrik
