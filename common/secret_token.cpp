#include "common/secret_token.h"

#include <utility>

#include "platform/random.h"

namespace nubrik {
namespace {

constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// base64url without padding: every 6 bits one character, the last one
// holding what is left.
std::string UrlSafeText(const unsigned char* bytes, std::size_t size) {
  std::string text;
  unsigned bits = 0;
  int pending = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits = ((bits << 8) | bytes[i]) & 0xFFFF;  // never more than 13 bits are pending
    pending += 8;
    while (pending >= 6) {
      pending -= 6;
      text += kUrlSafeAlphabet[(bits >> pending) & 0x3F];
    }
  }
  if (pending > 0) text += kUrlSafeAlphabet[(bits << (6 - pending)) & 0x3F];
  return text;
}

}  // namespace

bool IsSecretToken(std::string_view text) {
  if (text.size() < kMinSecretTokenLength) return false;
  for (char c : text) {
    if (!IsTokenCharacter(c)) return false;
  }
  return true;
}

std::optional<std::string> MakeSecretToken() {
  unsigned char bytes[kSecretTokenBytes];
  if (!platform::RandomBytes(bytes, sizeof bytes)) return std::nullopt;
  return UrlSafeText(bytes, sizeof bytes);
}

bool IsSameSecret(std::string_view candidate, std::string_view token) {
  // Every byte of the token is compared, whatever came before; only the
  // candidate's length (which its sender knows) decides what it is
  // compared with.
  unsigned difference = candidate.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const unsigned char sent = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0;
    difference |= sent ^ static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

SecretChoice ChooseSecret(const std::optional<std::string>& setting, bool newForRun) {
  SecretChoice choice;
  if (!newForRun && !setting) return choice;
  if (!newForRun && IsSecretToken(*setting)) {
    choice.Token = *setting;
    return choice;
  }
  choice.SettingRefused = !newForRun;
  if (std::optional<std::string> token = MakeSecretToken()) {
    choice.Token = std::move(*token);
  } else {
    choice.NoRandom = true;
  }
  return choice;
}

}  // namespace nubrik
