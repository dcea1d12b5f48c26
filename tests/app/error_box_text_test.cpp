/*
 * Runs ErrorBoxText over a table of messages and compares each result with the exact text
 * expected.
 */
#include "app/error_box_text.h"

#include <gtest/gtest.h>

namespace nubrik {
namespace {

TEST(ErrorBoxText, AppendsAFullStopUnlessTheMessageEndsInOne) {
  // An empty message stays empty, and a closing "!", ")" or "-" is left alone too; "/", a digit or
  // a Japanese character gets the full stop.
  struct Case {
    const char* message;
    const char* expected;
  } const cases[] = {
      {"", ""},
      {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
      {"Could not bind socket. Address and port are already in use.",
       "Could not bind socket. Address and port are already in use."},
      {"/x/nubrik.ini に書き込めません", "/x/nubrik.ini に書き込めません."},
      {"failed!", "failed!"},
      {"failed (13)", "failed (13)"},
      {"a-", "a-"},
      {"a/", "a/."},
      {"a0", "a0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ErrorBoxText(c.message), c.expected);
  }
}

}  // namespace
}  // namespace nubrik
