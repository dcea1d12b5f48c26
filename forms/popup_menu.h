// A popup menu: items with captions and click handlers, an event before it
// opens, and the component it last popped up for.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/component.h"
#include "forms/utility_window.h"

namespace nubrik::forms {

class TPopupMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  // Leaves the menu it was added to.
  ~TMenuItem() override;

  std::string Caption;
  bool Enabled = true;
  TNotifyEvent OnClick;

  void Click();

 private:
  friend class TPopupMenu;
  TPopupMenu* menu_ = nullptr;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;

  // Items stay owned by their own owner (usually the form); the menu only
  // lists them, in the order added.
  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  const std::vector<TMenuItem*>& Items() const { return items_; }

  // Whether the control the menu is attached to opens it on a right click.
  bool AutoPopup() const { return autoPopup_; }
  void SetAutoPopup(bool value) { autoPopup_ = value; }
  // The component the menu was last popped up for.
  TComponent* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TComponent* value) { popupComponent_ = value; }
  TNotifyEvent OnPopup;

  // Raises OnPopup, shows the menu with its top-left corner at (X, Y) in
  // screen coordinates and waits until it closes; a chosen item is clicked.
  void Popup(int X, int Y);

 private:
  std::vector<TMenuItem*> items_;
  bool autoPopup_ = true;
  TComponent* popupComponent_ = nullptr;
  std::unique_ptr<UtilityWindow> window_;
};

// Shows `menu` at (x, y) for `owner_window` and returns the chosen command,
// 0 when the menu was dismissed. TrackPopupMenu unless a test installed
// another; an empty function restores it.
using MenuTracker = std::function<UINT(HMENU menu, int x, int y, HWND owner_window)>;
void SetMenuTrackerForTesting(MenuTracker tracker);

}  // namespace nubrik::forms
