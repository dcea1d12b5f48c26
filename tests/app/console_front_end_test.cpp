#ifndef _WIN32
// What the console front end itself puts on standard output.
#include "app/posix/console_front_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.h"

namespace nubrik {
namespace {

TEST(ConsoleFrontEndTest, EscapesTheControlCharactersOfAStartLine) {
  // A router on the home network names its own external address: what it
  // says must not retitle or clear the terminal.
  testing::TempFolder folder;
  const std::string path = folder.At("out");
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
  ::close(file);
  // Serving blocks the quit signals; the test process gets its own back.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  {
    ConsoleFrontEnd frontEnd;
    frontEnd.SetCaption("Nubrik");
    frontEnd.ShowStartLine("ポート転送: NG \x1b]0;x\a10.0.0.1\x1b[2J");
    frontEnd.Finish();
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "Nubrik\nポート転送: NG %1B]0;x%0710.0.0.1%1B[2J\n");
}

}  // namespace
}  // namespace nubrik
#endif
