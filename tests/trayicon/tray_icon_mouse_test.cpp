// The shell's mouse notifications for the icon turned into events, and the
// popup menu opened by a right-button release.
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/popup_menu.h"
#include "gui/recording_presenter.h"
#include "tray_icon_fixture.h"

namespace nubrik::trayicon::testing {
namespace {

std::string ShiftText(forms::TShiftState shift) {
  std::string text;
  if (shift & forms::ssShift) text += "Shift+";
  if (shift & forms::ssAlt) text += "Alt+";
  if (shift & forms::ssCtrl) text += "Ctrl+";
  if (shift & forms::ssLeft) text += "Left+";
  if (shift & forms::ssRight) text += "Right+";
  if (shift & forms::ssMiddle) text += "Middle+";
  return text.empty() ? "-" : text.substr(0, text.size() - 1);
}

const char* ButtonText(forms::TMouseButton button) {
  switch (button) {
    case forms::mbLeft:
      return "left";
    case forms::mbRight:
      return "right";
    case forms::mbMiddle:
      return "middle";
  }
  return "?";
}

class TrayIconMouseTest : public TrayIconTest {
 protected:
  // Every event handler assigned, each writing one line to `events`.
  ProbedTrayIcon* NewListenedTrayIcon() {
    ProbedTrayIcon* icon = NewTrayIcon();
    auto check = [icon](forms::TObject* Sender) { EXPECT_EQ(Sender, icon); };
    icon->SetOnMouseDown([this, check](forms::TObject* Sender, forms::TMouseButton Button,
                                       forms::TShiftState Shift, int X, int Y) {
      check(Sender);
      Log("down " + std::string(ButtonText(Button)) + " " + ShiftText(Shift), X, Y);
    });
    icon->SetOnMouseUp([this, check](forms::TObject* Sender, forms::TMouseButton Button,
                                     forms::TShiftState Shift, int X, int Y) {
      check(Sender);
      Log("up " + std::string(ButtonText(Button)) + " " + ShiftText(Shift), X, Y);
    });
    icon->SetOnMouseMove(
        [this, check](forms::TObject* Sender, forms::TShiftState Shift, int X, int Y) {
          check(Sender);
          Log("move " + ShiftText(Shift), X, Y);
        });
    icon->SetOnClick([this, check](forms::TObject* Sender) {
      check(Sender);
      events.push_back("click");
    });
    icon->SetOnDblClick([this, check](forms::TObject* Sender) {
      check(Sender);
      events.push_back("dblclick");
    });
    return icon;
  }

  void Log(const std::string& what, int X, int Y) {
    events.push_back(what + " at " + std::to_string(X) + "," + std::to_string(Y));
  }

  std::vector<std::string> events;
};

TEST_F(TrayIconMouseTest, NotificationsRaiseTheirEventsInOrder) {
  struct Case {
    const char* name;
    std::vector<LPARAM> notifications;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"left click",
       {WM_LBUTTONDOWN, WM_LBUTTONUP},
       {"down left Left at 10,20", "click", "up left Left at 10,20"}},
      {"double click",
       {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP},
       {"down left Left at 10,20", "click", "up left Left at 10,20", "dblclick",
        "up left Left at 10,20"}},
      {"release without press", {WM_LBUTTONUP}, {"up left Left at 10,20"}},
      {"right click",
       {WM_RBUTTONDOWN, WM_RBUTTONUP},
       {"down right Right at 10,20", "up right Right at 10,20"}},
      {"right double click", {WM_RBUTTONDBLCLK}, {"dblclick"}},
      {"middle click",
       {WM_MBUTTONDOWN, WM_MBUTTONUP},
       {"down middle Middle at 10,20", "up middle Middle at 10,20"}},
      {"middle double click", {WM_MBUTTONDBLCLK}, {"dblclick"}},
      {"move", {WM_MOUSEMOVE}, {"move - at 10,20"}},
      {"balloon shown and clicked", {WM_USER + 2, WM_USER + 5}, {}},
      {"other", {WM_KEYDOWN, WM_CONTEXTMENU}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    ProbedTrayIcon* icon = NewListenedTrayIcon();
    for (LPARAM notification : c.notifications) Notify(icon, notification);
    EXPECT_EQ(events, c.expected);
    EXPECT_TRUE(shell.requests.empty());
    icon->Free();
  }
}

TEST_F(TrayIconMouseTest, DoubleClickLeavesTheClickPending) {
  ProbedTrayIcon* icon = NewTrayIcon();
  Notify(icon, WM_LBUTTONDBLCLK);
  EXPECT_FALSE(icon->ClickPending);
  // A press marks the click pending even without OnMouseDown, and it stays
  // pending while there is no OnClick to take it.
  Notify(icon, WM_LBUTTONDOWN);
  EXPECT_TRUE(icon->ClickPending);
  Notify(icon, WM_LBUTTONUP);
  EXPECT_TRUE(icon->ClickPending);
  int clicks = 0;
  icon->SetOnClick([&clicks](forms::TObject*) { ++clicks; });
  Notify(icon, WM_LBUTTONUP);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(icon->ClickPending);
}

TEST_F(TrayIconMouseTest, AFailingOnClickIsShownAndTheIconGoesOn) {
  using nubrik::testing::ShownBox;
  nubrik::testing::RecordingPresenter presenter;
  ProbedTrayIcon* icon = NewListenedTrayIcon();
  int clicks = 0;
  icon->SetOnClick([&clicks](forms::TObject*) {
    if (++clicks == 1) throw std::runtime_error("click failed");
  });
  // Through the hidden window, as the shell's notifications arrive.
  Notify(icon, WM_LBUTTONDOWN);
  Notify(icon, WM_LBUTTONUP);
  EXPECT_EQ(presenter.shown, (std::vector<ShownBox>{{ShownBox::kError, "click failed."}}));
  // The failing handler ended there: no OnMouseUp, the click still pending.
  EXPECT_EQ(events, (std::vector<std::string>{"down left Left at 10,20"}));
  EXPECT_TRUE(icon->ClickPending);

  Notify(icon, WM_LBUTTONUP);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(icon->ClickPending);
  EXPECT_EQ(events.back(), "up left Left at 10,20");
  EXPECT_EQ(presenter.shown.size(), 1u);
}

TEST_F(TrayIconMouseTest, KeysHeldAreReportedWithTheButton) {
  struct Case {
    std::vector<int> keysDown;
    LPARAM notification;
    std::string expected;
  };
  const Case cases[] = {
      {{VK_CONTROL}, WM_MOUSEMOVE, "move Ctrl at 10,20"},
      {{VK_SHIFT}, WM_MOUSEMOVE, "move Shift at 10,20"},
      {{VK_MENU}, WM_MOUSEMOVE, "move Alt at 10,20"},
      {{VK_SHIFT, VK_CONTROL, VK_MENU}, WM_MOUSEMOVE, "move Shift+Alt+Ctrl at 10,20"},
      {{VK_CONTROL}, WM_LBUTTONDOWN, "down left Ctrl+Left at 10,20"},
      {{VK_SHIFT}, WM_RBUTTONUP, "up right Shift+Right at 10,20"},
      {{VK_MENU}, WM_MBUTTONDOWN, "down middle Alt+Middle at 10,20"},
      // The mouse buttons themselves are never read from the keyboard state.
      {{VK_LBUTTON, VK_RBUTTON, VK_MBUTTON}, WM_MOUSEMOVE, "move - at 10,20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    events.clear();
    shell.keysDown = c.keysDown;
    shell.keysAsked.clear();
    ProbedTrayIcon* icon = NewListenedTrayIcon();
    Notify(icon, c.notification);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), c.expected);
    EXPECT_EQ(shell.keysAsked, (std::vector<int>{VK_SHIFT, VK_CONTROL, VK_MENU}));
    icon->Free();
  }
}

TEST_F(TrayIconMouseTest, CursorIsReadWhenTheNotificationIsHandled) {
  ProbedTrayIcon* icon = NewListenedTrayIcon();
  shell.cursor = POINT{-1200, 345};
  Notify(icon, WM_MOUSEMOVE);
  EXPECT_EQ(events, std::vector<std::string>{"move - at -1200,345"});
}

class PopupRecorder {
 public:
  explicit PopupRecorder(std::vector<std::string>& events) : events_(events) {
    forms::SetMenuTrackerForTesting([this](HMENU menu, int x, int y, HWND) -> UINT {
      std::string line = "popup at " + std::to_string(x) + "," + std::to_string(y);
      line += " with " + std::to_string(GetMenuItemCount(menu)) + " items";
      if (menu_) line += menu_->AutoPopup() ? " autopopup" : " no autopopup";
      events_.push_back(line);
      return 0;
    });
  }
  ~PopupRecorder() { forms::SetMenuTrackerForTesting(nullptr); }
  void Watch(forms::TPopupMenu* menu) { menu_ = menu; }

 private:
  std::vector<std::string>& events_;
  forms::TPopupMenu* menu_ = nullptr;
};

TEST_F(TrayIconMouseTest, RightReleaseOpensThePopupMenuAfterOnMouseUp) {
  PopupRecorder recorder(events);
  auto* menu = new forms::TPopupMenu(&owner);
  auto* item = new forms::TMenuItem(&owner);
  item->Caption = "終了(&X)";
  menu->Add(item);
  menu->OnPopup = [this](forms::TObject*) { events.push_back("onpopup"); };
  recorder.Watch(menu);
  ASSERT_TRUE(menu->AutoPopup());

  ProbedTrayIcon* icon = NewListenedTrayIcon();
  icon->SetPopupMenu(menu);
  shell.cursor = POINT{300, 400};
  Notify(icon, WM_RBUTTONDOWN);
  Notify(icon, WM_RBUTTONUP);
  EXPECT_EQ(events,
            (std::vector<std::string>{"down right Right at 300,400", "up right Right at 300,400",
                                      "onpopup", "popup at 300,400 with 1 items no autopopup"}));
  EXPECT_FALSE(menu->AutoPopup());
  EXPECT_EQ(menu->PopupComponent(), &owner);

  // Other buttons never open it.
  events.clear();
  Notify(icon, WM_LBUTTONUP);
  Notify(icon, WM_MBUTTONUP);
  Notify(icon, WM_RBUTTONDBLCLK);
  EXPECT_EQ(events.size(), 3u);
  // Detached, the menu is neither opened nor touched.
  menu->SetAutoPopup(true);
  icon->SetPopupMenu(nullptr);
  events.clear();
  Notify(icon, WM_RBUTTONUP);
  EXPECT_EQ(events, std::vector<std::string>{"up right Right at 300,400"});
  EXPECT_TRUE(menu->AutoPopup());
  icon->Free();
}

}  // namespace
}  // namespace nubrik::trayicon::testing
