#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/port_mapper.h"
#include "platform/socket.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // A test that starts serving without a fake router installed must fail
  // loudly, never reach this machine's real one.
#ifdef _WIN32
  _putenv_s(nubrik::platform::kNoRouterVariable, "1");
#else
  setenv(nubrik::platform::kNoRouterVariable, "1", 1);
#endif
  // Tests run in the user's locale, as the program does.
  nubrik::platform::UseUserLocale();
  nubrik::platform::StartSockets();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
