/*
 * Checks that the board answers a challenge path with the text posted for exactly that token, and
 * that it holds a certificate from posting until removal. Each test builds its own board, so no
 * state carries over.
 */
#include "http/challenge_board.h"

#include <gtest/gtest.h>

namespace nubrik::http {
namespace {

TEST(ChallengeBoard, AnswersOnlyAPostedTokenUnderTheChallengePath) {
  ChallengeBoard board;
  board.PostToken("tok-1_A", "tok-1_A.thumb");
  board.PostToken("other", "other.thumb");
  // Posted first, so that the missing answer for this token below is due to its removal.
  board.RemoveToken("other");
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/.well-known/acme-challenge/tok-1_A", "tok-1_A.thumb"},
      {"/.well-known/acme-challenge/other", std::nullopt},
      {"/.well-known/acme-challenge/", std::nullopt},
      {"/.well-known/acme-challenge/tok-1_A/", std::nullopt},
      {"/.well-known/acme-challenge/tok-1", std::nullopt},
      {"/x/.well-known/acme-challenge/tok-1_A", std::nullopt},
      {"/tok-1_A", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(board.AnswerFor(c.path), c.expected);
  }
}

TEST(ChallengeBoard, HoldsTheAlpnCertificateUntilRemoved) {
  ChallengeBoard board;
  EXPECT_FALSE(board.AlpnChallengeCertificate());
  board.PostCertificate({"chain", "key"});
  // Ends the test here if nothing is held, since the next line dereferences the result.
  ASSERT_TRUE(board.AlpnChallengeCertificate());
  EXPECT_EQ(board.AlpnChallengeCertificate()->ChainPem, "chain");
  board.RemoveCertificate();
  EXPECT_FALSE(board.AlpnChallengeCertificate());
}

}  // namespace
}  // namespace nubrik::http
