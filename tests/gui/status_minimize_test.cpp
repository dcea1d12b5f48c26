// Minimizing the status window minimizes the application, whose taskbar
// button brings it back: the window has none of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "forms/application.h"
#include "status_fixture.h"

namespace nubrik::testing {
namespace {

RECT WindowBounds(HWND window) {
  RECT bounds{};
  GetWindowRect(window, &bounds);
  return bounds;
}

TEST_F(StatusWindowTest, MinimizeTakesTheWindowAlongAndRestoreBringsItBackAsItWas) {
  Publish({"a.txt"});
  Open();
  const HWND application = forms::Application.Handle();
  const HWND form = form_->Handle();
  const HWND list = form_->lbFileList->Handle();
  const HWND log = form_->txtLog->Handle();
  // As the program shows it, at a stored position.
  form_->SetLeft(150);
  form_->SetTop(90);
  ShowWindow(application, SW_SHOWNOACTIVATE);
  form_->Show();
  form_->txtLog->SetFocus();
  ASSERT_EQ(GetFocus(), log);
  const RECT placed = WindowBounds(form);
  // Another program's window, in front while the application is minimized.
  const HWND other = CreateWindowExA(0, "STATIC", "other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);

  struct Step {
    const char* name;
    std::function<void()> act;
    bool shown;
    HWND focus;  // while shown
  };
  const Step steps[] = {
      {"SC_MINIMIZE on the window", [&] { SendMessageA(form, WM_SYSCOMMAND, SC_MINIMIZE, 0); },
       false, nullptr},
      {"SC_MINIMIZE on the window again",
       [&] { SendMessageA(form, WM_SYSCOMMAND, SC_MINIMIZE, 0); }, false, nullptr},
      {"SC_RESTORE on the application window",
       [&] { SendMessageA(application, WM_SYSCOMMAND, SC_RESTORE, 0); }, true, log},
      {"the focus moves to the list, then the taskbar button minimizes",
       [&] {
         SetFocus(list);
         SendMessageA(application, WM_SYSCOMMAND, SC_MINIMIZE, 0);
       },
       false, nullptr},
      {"another window comes to the front", [&] { SetActiveWindow(other); }, false, nullptr},
      {"the application window activated while minimized", [&] { SetActiveWindow(application); },
       true, list},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    forms::Application.ProcessMessages();
    EXPECT_EQ(IsWindowVisible(form) != FALSE, step.shown);
    EXPECT_EQ(IsIconic(application) != FALSE, !step.shown);
    // Never minimized on its own, which would put it off the screen; its
    // place, which the shutdown writes, stays where it comes back to.
    EXPECT_FALSE(IsIconic(form));
    const RECT bounds = WindowBounds(form);
    EXPECT_TRUE(EqualRect(&bounds, &placed));
    EXPECT_EQ(form_->Left(), 150);
    EXPECT_EQ(form_->Top(), 90);
    if (step.shown) {
      EXPECT_EQ(GetActiveWindow(), form);
      EXPECT_EQ(GetFocus(), step.focus);
    }
    EXPECT_FALSE(forms::Application.Terminated());
  }
  DestroyWindow(other);
}

}  // namespace
}  // namespace nubrik::testing
