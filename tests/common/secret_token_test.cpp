#include "common/secret_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/random.h"

namespace nubrik {
namespace {

// The random source for one test: the bytes it gives, or a failure.
class FakeRandom {
 public:
  explicit FakeRandom(std::optional<std::string> bytes) {
    bytes_ = std::move(bytes);
    platform::SetRandomSourceForTesting(&Give);
  }
  ~FakeRandom() { platform::SetRandomSourceForTesting(nullptr); }

 private:
  static bool Give(unsigned char* out, std::size_t size) {
    if (!bytes_ || bytes_->size() < size) return false;
    std::memcpy(out, bytes_->data(), size);
    return true;
  }
  static inline std::optional<std::string> bytes_;
};

const std::string kTwentyTwo = "abcdefghijklmnopqrstuv";

TEST(SecretToken, TakesTwentyTwoOrMoreUrlSafeCharacters) {
  struct Case {
    std::string text;
    bool token;
  };
  const Case cases[] = {
      {kTwentyTwo, true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_", true},
      {std::string(2047, '_'), true},
      {kTwentyTwo.substr(1), false},
      {"", false},
      // Characters that a link would have to encode, or that a browser reads
      // otherwise (".." steps, "/" separators, "%" escapes, a query).
      {kTwentyTwo + ".", false},
      {kTwentyTwo + "/", false},
      {kTwentyTwo + "+", false},
      {kTwentyTwo + "=", false},
      {kTwentyTwo + "%41", false},
      {kTwentyTwo + "?", false},
      {" " + kTwentyTwo, false},
      {kTwentyTwo + " ", false},
      {kTwentyTwo + "\xC3\xA9", false},
      {kTwentyTwo + std::string(1, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsSecretToken(c.text), c.token);
  }
}

TEST(SecretToken, MakesTwentyTwoUrlSafeCharactersFromSixteenRandomBytes) {
  struct Case {
    std::string bytes;
    std::string token;
  };
  const Case cases[] = {
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16),
       "AAECAwQFBgcICQoLDA0ODw"},
      // Where base64 has "+" and "/", the token has "-" and "_".
      {std::string(16, '\xFF'), std::string(21, '_') + "w"},
      {std::string(15, '\0') + "\xFB", std::string(20, 'A') + "-w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    FakeRandom random(c.bytes);
    EXPECT_EQ(MakeSecretToken(), c.token);
  }
  FakeRandom failing(std::nullopt);
  EXPECT_EQ(MakeSecretToken(), std::nullopt);
}

TEST(SecretToken, TheSystemsSourceGivesANewTokenEachTime) {
  const std::optional<std::string> first = MakeSecretToken();
  const std::optional<std::string> second = MakeSecretToken();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(IsSecretToken(*first)) << *first;
  EXPECT_EQ(first->size(), kMinSecretTokenLength);
  EXPECT_NE(*first, *second);
}

TEST(SecretToken, OnlyTheWholeTokenIsTheSame) {
  struct Case {
    std::string candidate;
    bool same;
  };
  const Case cases[] = {
      {kTwentyTwo, true},
      {"Abcdefghijklmnopqrstuv", false},
      {"abcdefghijklmnopqrstuV", false},
      {kTwentyTwo.substr(0, 21), false},
      {kTwentyTwo + "w", false},
      {kTwentyTwo + std::string(1, '\0'), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(IsSameSecret(c.candidate, kTwentyTwo), c.same);
  }
}

TEST(SecretToken, ARunIsClosedWheneverTheSettingIsThereOrTheRunAsks) {
  const std::string made = "AAECAwQFBgcICQoLDA0ODw";
  struct Case {
    const char* note;
    std::optional<std::string> setting;
    bool newForRun;
    bool randomWorks;
    std::string token;
    bool refused;
    bool noRandom;
  };
  const Case cases[] = {
      {"no key: open", std::nullopt, false, true, "", false, false},
      {"no key: open, nothing random needed", std::nullopt, false, false, "", false, false},
      {"a token in the file", kTwentyTwo, false, true, kTwentyTwo, false, false},
      {"a token in the file, nothing random needed", kTwentyTwo, false, false, kTwentyTwo, false,
       false},
      {"the run asks", std::nullopt, true, true, made, false, false},
      {"the run asks over the file's token", kTwentyTwo, true, true, made, false, false},
      {"the run asks, no random source", std::nullopt, true, false, "", false, true},
      // A key that is there never leaves the server open.
      {"too short", "abc", false, true, made, true, false},
      {"a character links cannot carry", kTwentyTwo + ".", false, true, made, true, false},
      {"empty", "", false, true, made, true, false},
      {"too short, no random source", "abc", false, false, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    FakeRandom random(c.randomWorks ? std::optional<std::string>(std::string(
                                          "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C"
                                          "\x0D\x0E\x0F",
                                          16))
                                    : std::nullopt);
    const SecretChoice choice = ChooseSecret(c.setting, c.newForRun);
    EXPECT_EQ(choice.Token, c.token);
    EXPECT_EQ(choice.SettingRefused, c.refused);
    EXPECT_EQ(choice.NoRandom, c.noRandom);
  }
}

}  // namespace
}  // namespace nubrik
