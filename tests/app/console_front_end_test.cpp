#ifndef _WIN32
// What the console front end itself puts on standard output.
#include "app/posix/console_front_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "app/serve_mode.h"
#include "support/temp_folder.h"

namespace nubrik {
namespace {

// Standard output while `run` drives a front end, as a file holds it.
std::string StandardOutputOf(const std::function<void(ConsoleFrontEnd&)>& run) {
  testing::TempFolder folder;
  const std::string path = folder.At("out");
  const int saved = ::dup(STDOUT_FILENO);
  EXPECT_GE(saved, 0);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(file, 0);
  EXPECT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
  ::close(file);
  // Serving blocks the quit signals; the test process gets its own back.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  {
    ConsoleFrontEnd frontEnd;
    run(frontEnd);
    frontEnd.Finish();
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConsoleFrontEndTest, EscapesTheControlCharactersOfAStartLine) {
  // A router on the home network names its own external address: what it
  // says must not retitle or clear the terminal.
  const std::string out = StandardOutputOf([](ConsoleFrontEnd& frontEnd) {
    frontEnd.SetCaption("Nubrik");
    frontEnd.ShowStartLine("ポート転送: NG \x1b]0;x\a10.0.0.1\x1b[2J");
  });
  EXPECT_EQ(out, "Nubrik\nポート転送: NG %1B]0;x%0710.0.0.1%1B[2J\n");
}

TEST(ConsoleFrontEndTest, EscapesTheControlCharactersOfANameAndOfItsAddress) {
  // "\xC2\x9B" is U+009B, the CSI of a terminal that honours C1 controls:
  // the name's address keeps it raw, since a URL keeps non-ASCII readable.
  testing::TempFolder data;
  ServeState state;
  state.PublishedFiles.AddPath(
      data.WriteFile("c1\xC2\x9B"
                     "2J\xC2\x85\xC2\xA0.txt",
                     "x"));
  state.PublishedFiles.AddPath(data.WriteFile("c0\x1b]0;x\a.txt", "y"));
  ASSERT_EQ(state.PublishedFiles.Count(), 2u);
  state.Link = {"192.0.2.7", 8080};
  const std::string out = StandardOutputOf([&state](ConsoleFrontEnd& frontEnd) {
    frontEnd.SetCaption("Nubrik");
    frontEnd.AddressesReady(state);
    // Serving ends at the quit signal, which waits blocked till then.
    ::pthread_kill(::pthread_self(), SIGTERM);
    frontEnd.RunUntilQuit(state, true);
  });
  EXPECT_EQ(out,
            "Nubrik\n"
            "./c1%C2%9B2J%C2%85\xC2\xA0.txt http://192.0.2.7:8080/c1%C2%9B2J%C2%85\xC2\xA0.txt\n"
            "./c0%1B]0;x%07.txt http://192.0.2.7:8080/c0%1B%5D0;x%07.txt\n");
}

// Standard output into a file for the length of a test, the quit signals
// as the test process had them.
class ConsoleOutput {
 public:
  ConsoleOutput() : path_(folder_.At("out")) {
    saved_ = ::dup(STDOUT_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
  }
  ~ConsoleOutput() { Restore(); }
  void Restore() {
    if (saved_ < 0) return;
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  testing::TempFolder& Folder() { return folder_; }

 private:
  testing::TempFolder folder_;
  std::string path_;
  int saved_ = -1;
  sigset_t mask_;
};

class ConsoleAddressChange : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.PublishedFiles.AddPath(output_.Folder().WriteFile("a.txt", "a"));
    state_.Link = {"5.5.5.1", 8080, ""};
  }
  // Serves until the watch's thread, `watch`, has done its part.
  void Serve(ConsoleFrontEnd& frontEnd, std::function<void()> watch) {
    const pthread_t ui = pthread_self();
    std::thread thread([&] {
      watch();
      pthread_kill(ui, SIGTERM);
    });
    frontEnd.RunUntilQuit(state_, true);
    thread.join();
  }

  ConsoleOutput output_;
  ServeState state_;
};

TEST_F(ConsoleAddressChange, TheLineAndTheListWithTheNewAddressFollowTheFirstList) {
  {
    ConsoleFrontEnd frontEnd;
    frontEnd.SetCaption("Nubrik");
    frontEnd.AddressesReady(state_);
    Serve(frontEnd, [&] {
      // Once the first list is out.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (output_.Text().find("a.txt") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      frontEnd.LinkAddressChanged({"5.5.5.9", 8080, ""},
                                  "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9");
      frontEnd.ShowServingLine("到達確認: OK 5.5.5.9:8080");
    });
    frontEnd.Finish();
  }
  output_.Restore();
  EXPECT_EQ(output_.Text(),
            "Nubrik\n"
            "./a.txt http://5.5.5.1:8080/a.txt\n"
            "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9\n"
            "./a.txt http://5.5.5.9:8080/a.txt\n"
            "到達確認: OK 5.5.5.9:8080\n");
}

TEST_F(ConsoleAddressChange, AChangeBeforeTheFirstListGoesIntoIt) {
  {
    ConsoleFrontEnd frontEnd;
    frontEnd.SetCaption("Nubrik");
    frontEnd.AddressesReady(state_);
    frontEnd.LinkAddressChanged({"5.5.5.9", 8080, "TOKEN"},
                                "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9");
    Serve(frontEnd, [] {});
    frontEnd.Finish();
  }
  output_.Restore();
  EXPECT_EQ(output_.Text(),
            "Nubrik\n"
            "外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9\n"
            "./a.txt http://5.5.5.9:8080/TOKEN/a.txt\n");
}

}  // namespace
}  // namespace nubrik
#endif
