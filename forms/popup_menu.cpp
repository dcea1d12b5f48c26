/*
 * Builds a native menu from the listed items for each Popup, waits for the choice and clicks the
 * matching item. An item and its menu point to each other; Add, Remove and both destructors keep
 * the two sides in step, so either may be destroyed first.
 */
#include "forms/popup_menu.h"

#include <algorithm>
#include <utility>

namespace nubrik::forms {
namespace {

MenuTracker& InstalledTracker() {
  static MenuTracker tracker;
  return tracker;
}

UINT TrackMenu(HMENU menu, int x, int y, HWND owner_window) {
  if (const MenuTracker& tracker = InstalledTracker()) return tracker(menu, x, y, owner_window);
  // TPM_RETURNCMD makes the call return the chosen command instead of sending it to the owner
  // window.
  return static_cast<UINT>(TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, x,
                                          y, 0, owner_window, nullptr));
}

}  // namespace

void SetMenuTrackerForTesting(MenuTracker tracker) { InstalledTracker() = std::move(tracker); }

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
  if (menu_) menu_->Remove(this);
}

void TMenuItem::Click() {
  if (Enabled && OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner) {
  window_ = std::make_unique<UtilityWindow>(
      [this](TMessage& Message) { window_->DefaultHandler(Message); });
}

TPopupMenu::~TPopupMenu() {
  for (TMenuItem* item : items_) item->menu_ = nullptr;
}

void TPopupMenu::Add(TMenuItem* item) {
  // An item is in one menu at a time; adding it again to the same menu moves it to the end.
  if (item->menu_) item->menu_->Remove(item);
  item->menu_ = this;
  items_.push_back(item);
}

void TPopupMenu::Remove(TMenuItem* item) {
  auto found = std::find(items_.begin(), items_.end(), item);
  if (found == items_.end()) return;
  items_.erase(found);
  item->menu_ = nullptr;
}

void TPopupMenu::Popup(int X, int Y) {
  // Runs before the items are read, so a handler can still change captions, Enabled or the list.
  if (OnPopup) OnPopup(this);
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // Command n + 1 stands for item n, so 0 stays "nothing chosen".
  for (std::size_t index = 0; index < items_.size(); ++index) {
    const TMenuItem* item = items_[index];
    UINT flags = MF_STRING | (item->Enabled ? 0u : MF_GRAYED);
    AppendMenuA(menu, flags, index + 1, item->Caption.c_str());
  }
  // The items may change while the menu is open (its loop dispatches other
  // messages), so the choice is mapped back through a copy of the list.
  std::vector<TMenuItem*> shown = items_;
  UINT chosen = TrackMenu(menu, X, Y, window_->Handle());
  DestroyMenu(menu);
  if (chosen == 0 || chosen > shown.size()) return;
  TMenuItem* item = shown[chosen - 1];
  // Choosing the second item returns 2, hence shown[1]. That item may have been destroyed
  // meanwhile, so its pointer is only compared until it is found in items_, which a destroyed item
  // has left.
  if (std::find(items_.begin(), items_.end(), item) != items_.end()) item->Click();
}

}  // namespace nubrik::forms
