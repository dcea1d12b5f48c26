/*
 * These tests hand lines to an access log, often from other threads, and check what the status
 * window's pane shows once the UI thread has handled its messages. A test opens the window, makes
 * it follow the log, hands lines over and then pumps messages until the expected number of lines
 * is in. The test body is the UI thread, so the pane fills as the test pumps.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/access_log.h"
#include "forms/ansi_text.h"
#include "forms/application.h"
#include "reach/link_address.h"
#include "status_fixture.h"

namespace nubrik::testing {
namespace {

// For "a\r\nb" the first break is at 1, giving "a" and a new start of 3; the next search finds
// none, and substr clamps the huge length to give "b". Empty text would give one empty line, which
// is why Lines() handles it first.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

class StatusLogTest : public StatusWindowTest {
 protected:
  // The window stops following log_ before the base class frees it, and before log_ itself is
  // destroyed with the fixture.
  void TearDown() override {
    if (form_) form_->StopLog();
    StatusWindowTest::TearDown();
  }

  // Handles messages until the pane holds `lines` lines (or a while has passed).
  void PumpUntil(std::size_t lines) {
    // With 2000 turns of up to 10 ms the wait ends after roughly 20 seconds. Running out is not
    // reported here, so callers check the lines themselves.
    for (int turn = 0; turn < 2000 && Lines().size() < lines; ++turn) {
      forms::Application.ProcessMessages();
      if (Lines().size() < lines) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  std::vector<std::string> Lines() const {
    std::string text = form_->txtLog->Text();
    if (text.empty()) return {};
    return SplitLines(text);
  }

  AccessLog log_;
};

TEST_F(StatusLogTest, LinesFromManyThreadsArriveWholeAndInTheirOrder) {
  Open();
  form_->FollowLog(log_);
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 400;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &running] {
      for (int i = 0; i < kLinesEach; ++i) {
        log_.HandOver(RequestLogLine("192.0.2." + std::to_string(t), "GET",
                                     "/thread" + std::to_string(t) + "/" + std::to_string(i)));
      }
      --running;
    });
  }
  // The UI thread keeps handling messages while the lines come.
  while (running > 0) {
    forms::Application.ProcessMessages();
    Sleep(1);
  }
  // Lines handed over last may still be waiting when the threads end, so the pump below runs until
  // all 3200 are in.
  for (auto& thread : threads) thread.join();
  PumpUntil(kThreads * kLinesEach);

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  std::map<int, int> next;
  for (const auto& line : lines) {
    int t = -1;
    int i = -1;
    char tail = 0;
    // The starred thread number is not counted, so a whole line gives exactly 2 conversions:
    // ".../thread3/17" sets i to 17. Extra text after the number would fill tail and make it 3.
    ASSERT_EQ(std::sscanf(line.c_str(), "IP: 192.0.2.%d Method: GET Request: /thread%*d/%d%c", &t,
                          &i, &tail),
              2)
        << line;
    // Rebuilding the line also checks the parts the scan skips, such as the thread number in the
    // path.
    EXPECT_EQ(line, RequestLogLine("192.0.2." + std::to_string(t), "GET",
                                   "/thread" + std::to_string(t) + "/" + std::to_string(i)));
    // Order is checked per thread, as lines of different threads may interleave freely. A missing
    // map entry starts at 0, the first line's number.
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST_F(StatusLogTest, LogGoesOnGrowingPastTheEditBoxDefaultLimitAndShowsItsNewestLine) {
  Open();
  form_->FollowLog(log_);
  const std::string padding(90, 'x');
  std::size_t handed = 0;
  std::size_t characters = 0;
  while (characters <= 40000) {
    std::string line = "IP: 192.0.2.1 Method: GET Request: /" + std::to_string(handed) + padding;
    // The 2 is for the line break, and the size is read before the line is moved away.
    characters += line.size() + 2;
    log_.HandOver(std::move(line));
    ++handed;
  }
  PumpUntil(handed);
  ASSERT_EQ(Lines().size(), handed);
  const std::size_t before = form_->txtLog->TextLength();
  EXPECT_GT(before, 32767u);

  log_.HandOver(DisconnectLogLine("192.0.2.1"));
  PumpUntil(handed + 1);
  EXPECT_EQ(Lines().back(), "Disconnect: 192.0.2.1");
  // The new line adds its own 21 characters and the break that separates it from the line before,
  // 23 in all.
  EXPECT_EQ(form_->txtLog->TextLength(), before + 2 + std::string("Disconnect: 192.0.2.1").size());
  // Scrolled to the end: the newest line is in view, the first is not.
  const HWND pane = form_->txtLog->Handle();
  // Line indexes start at 0, so the last is the count minus one; it may lie at most 19 lines below
  // the first visible one.
  const LRESULT lastLine = SendMessageA(pane, EM_GETLINECOUNT, 0, 0) - 1;
  const LRESULT firstVisible = SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0);
  EXPECT_GT(firstVisible, 0);
  EXPECT_LE(firstVisible, lastLine);
  EXPECT_GT(firstVisible + 20, lastLine);
}

TEST_F(StatusLogTest, LinesAfterShutdownBeganAreDroppedAndNothingIsPosted) {
  Open();
  form_->FollowLog(log_);
  log_.HandOver("IP: 192.0.2.1 Method: GET Request: /a");
  PumpUntil(1);
  form_->StopLog();
  log_.HandOver("IP: 192.0.2.1 Method: GET Request: /late");
  forms::Application.ProcessMessages();
  MSG waiting;
  // Looks for a message still queued, while the check on the lines below covers one that
  // ProcessMessages already handled.
  EXPECT_FALSE(PeekMessageA(&waiting, form_->Handle(), ui::kLogLinesWaiting, ui::kLogLinesWaiting,
                            PM_NOREMOVE));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"IP: 192.0.2.1 Method: GET Request: /a"}));
}

TEST_F(StatusLogTest, StartLinesStayAboveTheLogWhenEverItsLinesCome) {
  Open();
  form_->FollowLog(log_);
  const std::string mapping =
      forms::Utf8ToAnsi("ポート転送: OK UPnP 198.51.100.4:8080 -> 192.168.1.20:8080");
  const std::string check =
      forms::Utf8ToAnsi("到達確認: OK 198.51.100.4:8080 外からこのプログラムに届きます");
  const std::string probe = "IP: 198.51.100.9 Method: GET Request: /.nubrik-reach/0123";
  // One line into the empty pane, the next after a request's line is in.
  form_->AddStartLine(mapping);
  log_.HandOver(probe);
  PumpUntil(2);
  // The request's line is already in the pane, so this start line has to go between the mapping
  // line and the request.
  form_->AddStartLine(check);
  log_.HandOver(DisconnectLogLine("198.51.100.9"));
  PumpUntil(4);
  EXPECT_EQ(Lines(), (std::vector<std::string>{mapping, check, probe, "Disconnect: 198.51.100.9"}));
}

TEST_F(StatusLogTest, ANewAddressFromTheWatchThreadGoesIntoTheLogAndTheCopies) {
  Publish({"a.txt", "b.txt"});
  Open();
  form_->FollowLog(log_);
  form_->SetLinkAddress({"5.5.5.1", 8080, "Tok3n-for_the-invited-0"});
  const std::string request = "IP: 198.51.100.9 Method: GET Request: /a.txt";
  const std::string changed = forms::Utf8ToAnsi("外部アドレスが変わりました: 5.5.5.1 -> 5.5.5.9");
  const std::string check =
      forms::Utf8ToAnsi("到達確認: OK 5.5.5.9:8080 外からこのプログラムに届きます");
  log_.HandOver(request);
  // The address watch's thread, as the front end hands the change over.
  std::thread watch([&] {
    // An address changes the link as well as adding a line; nullopt adds the line and leaves the
    // link as it was.
    form_->PostLinkChange(LinkAddress{"5.5.5.9", 8080, "Tok3n-for_the-invited-0"}, changed);
    form_->PostLinkChange(std::nullopt, check);
  });
  // The UI thread handles no messages during the join, so PostLinkChange must return without
  // waiting for the window, or the test would hang.
  watch.join();
  PumpUntil(3);
  EXPECT_EQ(Lines(), (std::vector<std::string>{request, changed, check}));
  EXPECT_EQ(form_->Link.Host, "5.5.5.9");
  // The old text proves that the menu command filled the clipboard.
  PutOnClipboard("old");
  RightClickAndChoose(1);
  EXPECT_EQ(ClipboardText(),
            "http://5.5.5.9:8080/Tok3n-for_the-invited-0/a.txt\r\n"
            "http://5.5.5.9:8080/Tok3n-for_the-invited-0/b.txt");
  PutOnClipboard("old");
  Select(1);
  RightClickAndChoose(0);
  EXPECT_EQ(ClipboardText(), "http://5.5.5.9:8080/Tok3n-for_the-invited-0/b.txt");
}

TEST_F(StatusLogTest, OneWakeUpPerBatchNotPerLine) {
  Open();
  form_->FollowLog(log_);
  forms::Application.ProcessMessages();  // the message FollowLog posts itself
  // All 50 lines are handed over before any message is handled, so they form one batch.
  for (int i = 0; i < 50; ++i) log_.HandOver("line " + std::to_string(i));
  int posted = 0;
  MSG message;
  // Takes just the log's message from the queue and dispatches it by hand, so each wake-up can be
  // counted.
  while (PeekMessageA(&message, form_->Handle(), ui::kLogLinesWaiting, ui::kLogLinesWaiting,
                      PM_REMOVE)) {
    ++posted;
    DispatchMessageA(&message);
  }
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(Lines().size(), 50u);
}

}  // namespace
}  // namespace nubrik::testing
