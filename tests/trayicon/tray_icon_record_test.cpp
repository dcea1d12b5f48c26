// The record the component hands to the shell, its properties' defaults, the
// texts it cuts, and the hidden window that receives the shell's messages.
#include <algorithm>
#include <cstring>
#include <string>

#include "forms/application.h"
#include "tray_icon_fixture.h"

namespace nubrik::trayicon::testing {
namespace {

std::string Field(const CHAR* field) { return std::string(field); }

TEST_F(TrayIconTest, NewInstanceRecordFollowsTheApplicationTitle) {
  struct Case {
    std::string title;
    UINT flags;
    std::string tip;
  };
  const std::string longTitle(200, 'T');
  const Case cases[] = {
      {kTitle, NIF_MESSAGE | NIF_ICON | NIF_TIP, kTitle},
      {"", NIF_MESSAGE | NIF_ICON, ""},
      {longTitle, NIF_MESSAGE | NIF_ICON | NIF_TIP, longTitle.substr(0, 127)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    forms::Application.SetTitle(c.title);
    ProbedTrayIcon* icon = NewTrayIcon();
    const NotifyIconData& record = icon->NotifyRecord;
    EXPECT_EQ(record.cbSize, NOTIFYICONDATAA_V2_SIZE);
    EXPECT_EQ(record.uFlags, c.flags);
    EXPECT_EQ(record.uCallbackMessage, 0x401u);
    EXPECT_EQ(record.uTimeout, 3000u);
    EXPECT_EQ(Field(record.szTip), c.tip);
    EXPECT_NE(record.hWnd, nullptr);
    EXPECT_EQ(record.uID, static_cast<UINT>(reinterpret_cast<UINT_PTR>(record.hWnd)));
    EXPECT_EQ(record.hIcon, nullptr);
    EXPECT_EQ(record.dwState, 0u);
    EXPECT_EQ(record.dwStateMask, 0u);
    EXPECT_EQ(record.dwInfoFlags, 0u);
    EXPECT_TRUE(icon->ShownIcon->Empty());
    EXPECT_TRUE(shell.requests.empty());
    icon->Free();
  }
}

TEST_F(TrayIconTest, NewInstanceHasThePropertyDefaults) {
  ProbedTrayIcon* icon = NewTrayIcon();
  EXPECT_FALSE(icon->Animate());
  EXPECT_EQ(icon->AnimateInterval(), 1000u);
  EXPECT_EQ(icon->Hint(), "");
  EXPECT_EQ(icon->BalloonHint(), "");
  EXPECT_EQ(icon->BalloonTitle(), "");
  EXPECT_EQ(icon->BalloonTimeout(), 3000);
  EXPECT_EQ(icon->BalloonFlags(), bfNone);
  ASSERT_NE(icon->Icon(), nullptr);
  EXPECT_TRUE(icon->Icon()->Empty());
  EXPECT_EQ(icon->Icons(), nullptr);
  EXPECT_EQ(icon->IconIndex(), 0);
  EXPECT_EQ(icon->PopupMenu(), nullptr);
  EXPECT_FALSE(icon->Visible());
  EXPECT_FALSE(icon->OnClick());
  EXPECT_FALSE(icon->OnDblClick());
  EXPECT_FALSE(icon->OnMouseMove());
  EXPECT_FALSE(icon->OnMouseUp());
  EXPECT_FALSE(icon->OnMouseDown());
  EXPECT_FALSE(icon->OnAnimate());
  EXPECT_FALSE(icon->FrameTimer->Enabled());
  EXPECT_FALSE(icon->ClickPending);
}

TEST_F(TrayIconTest, IntervalAndTimeoutWritersOnlyStore) {
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetVisible(true);
  shell.requests.clear();
  icon->SetAnimateInterval(250);
  icon->SetBalloonTimeout(10000);
  icon->SetBalloonFlags(bfError);
  EXPECT_EQ(icon->AnimateInterval(), 250u);
  EXPECT_EQ(icon->FrameTimer->Interval(), 250u);
  EXPECT_EQ(icon->BalloonTimeout(), 10000);
  EXPECT_EQ(icon->NotifyRecord.uTimeout, 10000u);
  EXPECT_EQ(icon->NotifyRecord.dwInfoFlags, 0u);
  EXPECT_TRUE(shell.requests.empty());
}

TEST_F(TrayIconTest, TextsAreCutToTheirFields) {
  struct Case {
    const char* name;
    void (TTrayIcon::*writer)(const std::string&);
    const CHAR* (*field)(const NotifyIconData& record);
    std::size_t kept;
    bool sends;  // the balloon writers always send; Hint only while shown
  };
  const Case cases[] = {
      {"Hint", &TTrayIcon::SetHint, [](const NotifyIconData& r) -> const CHAR* { return r.szTip; },
       127, false},
      {"BalloonHint", &TTrayIcon::SetBalloonHint,
       [](const NotifyIconData& r) -> const CHAR* { return r.szInfo; }, 255, true},
      {"BalloonTitle", &TTrayIcon::SetBalloonTitle,
       [](const NotifyIconData& r) -> const CHAR* { return r.szInfoTitle; }, 63, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t length : {c.kept - 1, c.kept, c.kept + 1, std::size_t{300}}) {
      SCOPED_TRACE(length);
      ProbedTrayIcon* icon = NewTrayIcon();
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
      (icon->*c.writer)(text);
      const NotifyIconData& record = icon->NotifyRecord;
      const CHAR* field = c.field(record);
      EXPECT_EQ(Field(field), text.substr(0, c.kept));
      EXPECT_EQ(field[std::min(length, c.kept)], '\0');
      ASSERT_EQ(shell.requests.size(), c.sends ? 1u : 0u);
      if (c.sends) {
        EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_MODIFY));
        EXPECT_EQ(std::memcmp(&shell.requests[0].record, &record, sizeof record), 0);
      }
      // The same text again is no change.
      shell.requests.clear();
      (icon->*c.writer)(text);
      EXPECT_TRUE(shell.requests.empty());
      icon->Free();
    }
  }
}

TEST_F(TrayIconTest, EmptyHintOnANewInstanceKeepsTheTitle) {
  ProbedTrayIcon* icon = NewTrayIcon();
  NotifyIconData before = icon->NotifyRecord;
  icon->SetHint("");
  EXPECT_EQ(std::memcmp(&before, &icon->NotifyRecord, sizeof before), 0);
  EXPECT_EQ(Field(icon->NotifyRecord.szTip), kTitle);
  EXPECT_TRUE(shell.requests.empty());
}

TEST_F(TrayIconTest, HintSetsAndClearsTheTooltip) {
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetVisible(true);
  shell.requests.clear();

  icon->SetHint("ヒント");
  EXPECT_EQ(icon->Hint(), "ヒント");
  EXPECT_EQ(Field(icon->NotifyRecord.szTip), "ヒント");
  EXPECT_EQ(icon->NotifyRecord.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(Field(shell.requests[0].record.szTip), "ヒント");

  icon->SetHint("");
  EXPECT_EQ(Field(icon->NotifyRecord.szTip), "");
  EXPECT_EQ(icon->NotifyRecord.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
  ASSERT_EQ(shell.requests.size(), 2u);
  EXPECT_EQ(shell.requests[1].record.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
}

TEST_F(TrayIconTest, HiddenWindowIsATopLevelToolWindowOfNoSize) {
  ProbedTrayIcon* icon = NewTrayIcon();
  HWND window = icon->NotifyRecord.hWnd;
  ASSERT_TRUE(IsWindow(window));
  // Not a message-only window: those have HWND_MESSAGE's window as parent
  // and never see the shell's broadcast.
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
  LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
  LONG_PTR extendedStyle = GetWindowLongPtrA(window, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_VISIBLE);
  EXPECT_TRUE(extendedStyle & WS_EX_TOOLWINDOW);
  RECT bounds{};
  GetWindowRect(window, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, 0);
  EXPECT_EQ(bounds.bottom - bounds.top, 0);
  icon->Free();
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(TrayIconTest, WindowAnswersSessionMessagesAndNothingElse) {
  ProbedTrayIcon* icon = NewTrayIcon();
  HWND window = icon->NotifyRecord.hWnd;
  icon->SetVisible(true);
  shell.requests.clear();

  EXPECT_EQ(SendMessageA(window, WM_QUERYENDSESSION, 0, 0), 1);
  // Messages the handler does not act on get 0, not the default answer
  // (which is TRUE for WM_QUERYOPEN).
  EXPECT_EQ(SendMessageA(window, WM_QUERYOPEN, 0, 0), 0);
  EXPECT_EQ(SendMessageA(window, WM_USER + 50, 1, 2), 0);
  EXPECT_TRUE(shell.requests.empty());

  SendMessageA(window, WM_ENDSESSION, 0, 0);
  EXPECT_TRUE(shell.requests.empty());
  SendMessageA(window, WM_ENDSESSION, 1, 0);
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_DELETE));
  EXPECT_TRUE(icon->Visible());
}

TEST_F(TrayIconTest, TaskbarCreatedAddsTheIconAgainOnlyWhileShown) {
  ASSERT_NE(TaskbarCreatedMessage, 0u);
  ASSERT_EQ(TaskbarCreatedMessage, RegisterWindowMessageA("TaskbarCreated"));
  ProbedTrayIcon* icon = NewTrayIcon();
  HWND window = icon->NotifyRecord.hWnd;

  SendMessageA(window, TaskbarCreatedMessage, 0, 0);
  EXPECT_TRUE(shell.requests.empty());

  icon->SetVisible(true);
  icon->SetHint("after restart");
  shell.requests.clear();
  SendMessageA(window, TaskbarCreatedMessage, 0, 0);
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(std::memcmp(&shell.requests[0].record, &icon->NotifyRecord, sizeof(NotifyIconData)), 0);
  EXPECT_EQ(Field(shell.requests[0].record.szTip), "after restart");

  // The refusal of the re-add is ignored.
  shell.answer = [](DWORD) { return false; };
  EXPECT_NO_THROW(SendMessageA(window, TaskbarCreatedMessage, 0, 0));
  EXPECT_TRUE(icon->Visible());
}

TEST_F(TrayIconTest, TaskbarCreatedBroadcastReachesTheHiddenWindow) {
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetVisible(true);
  shell.requests.clear();
  DWORD_PTR result = 0;
  SendMessageTimeoutA(HWND_BROADCAST, TaskbarCreatedMessage, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_ADD));
}

TEST_F(TrayIconTest, DisplayBalloonUntilTheShellReportsItGone) {
  struct Case {
    LPARAM notification;
    bool keepsBalloon;
  };
  const Case cases[] = {
      {WM_USER + 2, true},   // shown
      {WM_USER + 3, false},  // hidden
      {WM_USER + 4, false},  // timed out
      {WM_USER + 5, true},   // clicked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notification);
    ProbedTrayIcon* icon = NewTrayIcon();
    icon->SetVisible(true);
    icon->SetBalloonTitle("題名");
    icon->SetBalloonHint("お知らせ");
    icon->SetBalloonFlags(bfWarning);
    shell.requests.clear();

    icon->DisplayBalloon();
    ASSERT_EQ(shell.requests.size(), 1u);
    const NotifyIconData& sent = shell.requests[0].record;
    EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(sent.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO));
    EXPECT_EQ(sent.dwInfoFlags, 2u);
    EXPECT_EQ(Field(sent.szInfo), "お知らせ");
    EXPECT_EQ(Field(sent.szInfoTitle), "題名");

    Notify(icon, c.notification);
    EXPECT_EQ((icon->NotifyRecord.uFlags & NIF_INFO) != 0, c.keepsBalloon);
    EXPECT_EQ(shell.requests.size(), 1u);
    icon->Free();
  }
}

TEST_F(TrayIconTest, BalloonAskedForWhileHiddenComesWithTheAdd) {
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetBalloonFlags(bfInfo);
  icon->DisplayBalloon();
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_MODIFY));

  icon->SetBalloonFlags(bfError);
  icon->SetVisible(true);
  ASSERT_FALSE(shell.requests.empty());
  const ShellRequest& add = shell.requests.back();
  EXPECT_EQ(add.command, static_cast<DWORD>(NIM_ADD));
  EXPECT_TRUE(add.record.uFlags & NIF_INFO);
  // The kind is the one of the last DisplayBalloon.
  EXPECT_EQ(add.record.dwInfoFlags, 1u);
}

}  // namespace
}  // namespace nubrik::trayicon::testing
