// Showing and hiding with the shell's refusals, destruction, and the design
// and loading states.
#include <cstring>
#include <string>

#include "forms/ansi_text.h"
#include "tray_icon_fixture.h"

namespace nubrik::trayicon::testing {
namespace {

TEST_F(TrayIconTest, ShowingAddsAndHidingDeletes) {
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetVisible(true);
  // The static icon is restored first, so a modify request (which the shell
  // refuses) goes ahead of the add.
  ASSERT_EQ(shell.requests.size(), 2u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(shell.requests[1].command, static_cast<DWORD>(NIM_ADD));
  EXPECT_NE(shell.requests[1].record.hIcon, nullptr);
  // No hint was set, so the tip falls back to the application title, which SetUp fixed as kTitle.
  EXPECT_EQ(std::string(shell.requests[1].record.szTip), kTitle);

  shell.requests.clear();
  // Writing the value that is already stored sends nothing, not even a modify.
  icon->SetVisible(true);
  EXPECT_TRUE(shell.requests.empty());

  icon->SetVisible(false);
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_DELETE));
  EXPECT_FALSE(icon->Visible());
}

TEST_F(TrayIconTest, RefusedAddOrDeleteRaisesItsMessage) {
  struct Case {
    const char* name;
    bool show;
    DWORD refused;
    const char* message;
  };
  const Case cases[] = {
      {"add", true, NIM_ADD, "シェル通知アイコンが作成できません"},
      {"delete", false, NIM_DELETE, "シェル通知アイコンが削除できません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbedTrayIcon* icon = NewTrayIcon();
    icon->SetIcons(NewImageList({kRed, kGreen}));
    icon->SetAnimate(true);
    // The delete case must be shown first, while the shell still accepts everything, so that
    // hiding is the step that gets refused.
    if (!c.show) icon->SetVisible(true);
    bool timerBefore = icon->FrameTimer->Enabled();
    // Only the command under test is refused. Any modify sent along the way is accepted, so the
    // exception can come only from the add or the delete.
    shell.answer = [&c](DWORD command) { return command != c.refused; };
    try {
      icon->SetVisible(c.show);
      ADD_FAILURE() << "no exception";
    } catch (const EOutOfResources& error) {
      // The message comes from the program's string table, in the ANSI code page.
      EXPECT_EQ(std::string(error.what()), forms::Utf8ToAnsi(c.message));
    }
    // The new value was stored first; the timer was left as it was.
    EXPECT_EQ(icon->Visible(), c.show);
    EXPECT_EQ(icon->FrameTimer->Enabled(), timerBefore);
    // The refusing answer refers to the loop's `c`, so it is replaced before the icon is freed and
    // the next case begins.
    shell.answer = [](DWORD) { return true; };
    icon->SetIcons(nullptr);
    icon->Free();
  }
}

// Only an add is accepted here, so the four calls below are all refused. Together they make four
// requests, none of them raises, and the icon still counts as visible.
TEST_F(TrayIconTest, OtherRefusalsAreIgnored) {
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetVisible(true);
  shell.requests.clear();
  shell.answer = [](DWORD command) { return command == NIM_ADD; };
  EXPECT_NO_THROW(icon->SetHint("x"));
  EXPECT_NO_THROW(icon->SetBalloonHint("x"));
  EXPECT_NO_THROW(icon->DisplayBalloon());
  EXPECT_NO_THROW(SendMessageA(icon->NotifyRecord.hWnd, WM_ENDSESSION, 1, 0));
  EXPECT_EQ(shell.requests.size(), 4u);
  EXPECT_TRUE(icon->Visible());
}

TEST_F(TrayIconTest, DestroyingANeverShownInstanceSendsOneDelete) {
  ProbedTrayIcon* icon = NewTrayIcon();
  // Copied now because the component is gone after Free. The comparison then covers the whole
  // record byte by byte.
  NotifyIconData record = icon->NotifyRecord;
  // With every request refused, the test also shows that destruction gets past a refused delete,
  // although hiding raises on one.
  shell.answer = [](DWORD) { return false; };
  icon->Free();
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(std::memcmp(&shell.requests[0].record, &record, sizeof record), 0);
}

TEST_F(TrayIconTest, OwnerDestroysTheInstance) {
  auto* form = new forms::TComponent(&owner);
  auto* icon = new ProbedTrayIcon(form);
  // Kept aside because the component dies with the form, and its window must be gone as well.
  HWND window = icon->NotifyRecord.hWnd;
  icon->SetVisible(true);
  shell.requests.clear();
  form->Free();
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].command, static_cast<DWORD>(NIM_DELETE));
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(TrayIconTest, DesignStateNeverReachesTheShell) {
  auto* designer = new forms::TComponent(&owner);
  // Set before the icon is created, so that its constructor already runs in the design state. The
  // record then stays all zero except for the timeout of 3000, without a window handle.
  designer->SetDesigning(true);
  auto* icon = new ProbedTrayIcon(designer);
  ASSERT_TRUE(icon->Designing());
  NotifyIconData expected{};
  expected.uTimeout = 3000;
  EXPECT_EQ(std::memcmp(&icon->NotifyRecord, &expected, sizeof expected), 0);

  auto* list = NewImageList({kRed, kGreen});
  icon->SetIcons(list);
  icon->SetIconIndex(1);
  icon->SetAnimate(true);
  EXPECT_NO_THROW(icon->SetVisible(true));
  // The properties keep what was written, although no timer starts and no image goes on display.
  EXPECT_EQ(icon->Icons(), list);
  EXPECT_EQ(icon->IconIndex(), 1);
  EXPECT_TRUE(icon->Animate());
  EXPECT_TRUE(icon->Visible());
  EXPECT_FALSE(icon->FrameTimer->Enabled());
  EXPECT_EQ(icon->NotifyRecord.hIcon, nullptr);
  icon->SetVisible(false);
  icon->SetIcons(nullptr);
  icon->Free();
  // Checked after Free on purpose: an instance in the design state sends no delete even when
  // destroyed, unlike one that was merely never shown.
  EXPECT_TRUE(shell.requests.empty());
}

TEST_F(TrayIconTest, HidingWhileLoadingSendsNoDelete) {
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->BeginLoading();
  // Showing while loading adds at once.
  icon->SetVisible(true);
  ASSERT_FALSE(shell.requests.empty());
  EXPECT_EQ(shell.requests.back().command, static_cast<DWORD>(NIM_ADD));
  shell.requests.clear();
  // Any delete would now be refused and raise, so hiding passes only because loading keeps it from
  // asking the shell.
  shell.answer = [](DWORD) { return false; };
  EXPECT_NO_THROW(icon->SetVisible(false));
  EXPECT_TRUE(shell.requests.empty());
  icon->EndLoading();
  EXPECT_FALSE(icon->Loading());
}

}  // namespace
}  // namespace nubrik::trayicon::testing
