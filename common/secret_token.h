// Links that only the invited can use: with a secret, every link and the
// index page live under a first path segment that strangers cannot guess,
// "/TOKEN/key" and "/TOKEN/". This file holds the token's rules; the request
// handler keeps strangers out, the links carry it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nubrik {

// A token made here is 128 bits from the system's random source, written in
// 22 URL-safe characters (base64url without padding).
inline constexpr std::size_t kSecretTokenBytes = 16;
inline constexpr std::size_t kMinSecretTokenLength = 22;

// A token that can stand in a path as it is and is long enough to hold 128
// bits: at least 22 characters, each an ASCII letter, a digit, "-" or "_".
bool IsSecretToken(std::string_view text);

// A new token from the system's random source; nothing when the source
// fails (there is no weaker fallback).
std::optional<std::string> MakeSecretToken();

// Whether `candidate` is `token`. The time taken depends on the token's
// length and the candidate's, never on how much of the two agree, so a
// stranger cannot find the token one character at a time.
bool IsSameSecret(std::string_view candidate, std::string_view token);

// What one run serves behind.
struct SecretChoice {
  // The first path segment of every link; empty: links are open.
  std::string Token;
  // The Secret setting is there but is no token (a typo, too short, empty):
  // Token was made for this run instead, so the server never opens by a
  // mistake in the file.
  bool SettingRefused = false;
  // The random source failed where a token had to be made: nothing may be
  // served.
  bool NoRandom = false;
};

// `setting` is the Secret key as the settings file holds it (nothing: no
// such key); `newForRun` asks for a token made for this run whatever the
// setting says (the console's --secret).
SecretChoice ChooseSecret(const std::optional<std::string>& setting, bool newForRun);

}  // namespace nubrik
