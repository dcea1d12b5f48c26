#include <gtest/gtest.h>

#include "platform/socket.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // Tests run in the user's locale, as the program does.
  nubrik::platform::UseUserLocale();
  nubrik::platform::StartSockets();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
