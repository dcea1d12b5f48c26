/*
 * Shows the real system message boxes and checks what the user would see. A box blocks the thread
 * that opens it, so a second thread waits for its window, copies caption, text, buttons, icon
 * count and position into a SeenBox, and posts OK to end it. The test's thread joins the watcher
 * before it compares anything.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forms/ansi_text.h"
#include "forms/application.h"
#include "forms/dialogs.h"
#include "forms/form.h"

namespace nubrik::forms {
namespace {

// What another thread sees of the box while the test's thread waits in it.
struct SeenBox {
  bool found = false;
  std::string caption;
  std::string text;
  std::vector<std::string> buttons;
  int icons = 0;
  POINT centre{};
};

BOOL CALLBACK CollectChild(HWND child, LPARAM parameter) {
  auto* seen = reinterpret_cast<SeenBox*>(parameter);
  char name[32] = {};
  GetClassNameA(child, name, sizeof name);
  char text[512] = {};
  GetWindowTextA(child, text, sizeof text);
  LONG style = GetWindowLongA(child, GWL_STYLE);
  // Hidden children do not count, neither as buttons nor as icons.
  if (!IsWindowVisible(child)) return TRUE;
  if (lstrcmpiA(name, "Button") == 0) seen->buttons.push_back(text);
  // The box keeps its icon control also when it shows no icon.
  if (lstrcmpiA(name, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON &&
      SendMessageA(child, STM_GETICON, 0, 0) != 0) {
    ++seen->icons;
  }
  return TRUE;
}

struct BoxSearch {
  DWORD process;
  HWND box = nullptr;
};

// Message boxes have the dialog class "#32770", which other programs' dialogs share, so the
// process must match too. Returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<BoxSearch*>(parameter);
  char name[32] = {};
  GetClassNameA(window, name, sizeof name);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->process && IsWindowVisible(window) && lstrcmpA(name, "#32770") == 0) {
    search->box = window;
    return FALSE;
  }
  return TRUE;
}

// Reads the box from another thread, then presses OK.
SeenBox WatchAndDismiss() {
  SeenBox seen;
  BoxSearch search{GetCurrentProcessId()};
  // Up to 200 rounds of 50 ms, so about 10 seconds. If no box appears, the result goes back with
  // found still false.
  for (int i = 0; i < 200 && !search.box; ++i) {
    Sleep(50);
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
  }
  if (!search.box) return seen;
  seen.found = true;
  char text[512] = {};
  GetWindowTextA(search.box, text, sizeof text);
  seen.caption = text;
  GetWindowTextA(GetDlgItem(search.box, 0xFFFF), text, sizeof text);
  seen.text = text;
  EnumChildWindows(search.box, CollectChild, reinterpret_cast<LPARAM>(&seen));
  RECT frame;
  GetWindowRect(search.box, &frame);
  seen.centre = {(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2};
  // Posted, not sent, so this thread does not wait while the other one closes the box. All reading
  // has to be done before this.
  PostMessageA(search.box, WM_COMMAND, IDOK, 0);
  return seen;
}

// A window in the top left corner, which owns the boxes while it is active.
class TCornerForm : public TForm {
 public:
  explicit TCornerForm(TComponent* AOwner) : TForm(AOwner, Layout()) { Realize(); }

 private:
  static TFormLayout Layout() {
    TFormLayout layout;
    layout.Caption = "corner";
    layout.ClientWidth = 200;
    layout.ClientHeight = 100;
    return layout;
  }
};

TEST(MessageBoxes, TheSystemBoxesAreCaptionedCentredAndCarryTheRightIcon) {
  std::unique_ptr<TCornerForm, FreeDeleter> owner(new TCornerForm(&Application));
  owner->Show();

  struct Case {
    const char* name;
    void (*show)();
    std::string textUtf8;
    int icons;
  };
  const Case cases[] = {
      {"message dialog", [] { ShowMessage(Utf8ToAnsi("IPの取得に失敗しました")); },
       "IPの取得に失敗しました", 0},
      {"message dialog with no text", [] { ShowMessage(""); }, "", 0},
      {"error box", [] { ShowErrorBox(Utf8ToAnsi("C:\\x.ini に書き込めません")); },
       "C:\\x.ini に書き込めません.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeenBox seen;
    // The watcher has to start before show(), which returns only once the box is closed. After
    // join() this thread can read `seen` without a race.
    std::thread watcher([&seen] { seen = WatchAndDismiss(); });
    c.show();
    watcher.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, Application.Title());
    EXPECT_EQ(AnsiToUtf8(seen.text), c.textUtf8);
    EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(seen.icons, c.icons);
    // The centre is the screen's, not the corner window's; one pixel is allowed for the halving.
    EXPECT_NEAR(seen.centre.x, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR(seen.centre.y, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
  }
}

}  // namespace
}  // namespace nubrik::forms
