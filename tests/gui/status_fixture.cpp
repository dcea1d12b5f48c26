/*
 * Each status window test starts here from default settings, a publication of files written to
 * disk and a window wired to it. Tests publish first and then open, because Open takes the list's
 * row count from the publication. Rows, Select and RightClickAndChoose go through form_ without a
 * check, so they need an open window.
 */
#include "status_fixture.h"

#include <cstring>

#include "forms/application.h"
#include "forms/popup_menu.h"
#include "settings/server_settings.h"

namespace nubrik::testing {

void StatusWindowTest::SetUp() { ServerSettings = ServerSettingsRecord{}; }

// The menu tracker captures the fixture and the settings are global, so both are put back before
// the next test. The window is freed while the publication it serves still exists.
void StatusWindowTest::TearDown() {
  forms::SetMenuTrackerForTesting({});
  if (form_) form_->Free();
  forms::Application.ResetTerminateForTesting();
  ServerSettings = ServerSettingsRecord{};
}

CountingStatusWindow* StatusWindowTest::Open() {
  // The main form, as in the program.
  forms::Application.CreateForm(&form_);
  form_->ServeWith(files_.get());
  form_->lbFileList->SetCount(static_cast<int>(files_->Count()));
  form_->SetLinkAddress({"192.0.2.7", 80});
  return form_;
}

// The window goes first because it was given a raw pointer to the publication, which the last
// assignment destroys.
void StatusWindowTest::Reset() {
  if (form_) form_->Free();
  form_ = nullptr;
  files_ = std::make_unique<Publication>();
}

void StatusWindowTest::Publish(const std::vector<std::string>& relative) {
  for (const auto& name : relative) files_->AddPath(folder_.WriteFile(name, name));
}

// Calls the list's data handler for each index, so the rows are what the window supplies on
// demand.
std::vector<std::string> StatusWindowTest::Rows() const {
  std::vector<std::string> rows;
  for (int i = 0; i < form_->lbFileList->Count(); ++i) {
    std::string row;
    form_->lbFileListData(form_->lbFileList, i, row);
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> StatusWindowTest::Keys() const {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < files_->Count(); ++i) keys.push_back(files_->Entry(i));
  return keys;
}

void StatusWindowTest::Select(int row) { form_->lbFileList->SetItemIndex(row); }

forms::TMenuItem* StatusWindowTest::Item(int index) const {
  return index == 0 ? form_->miCopyAddr : form_->miCopyAllAddr;
}

// The tracker stands in for the popup and runs while the message is being sent, so shownEnabled_
// is filled on return.
void StatusWindowTest::RightClickAndChoose(int item) {
  shownEnabled_.clear();
  forms::SetMenuTrackerForTesting([this, item](HMENU menu, int, int, HWND) -> UINT {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      shownEnabled_.push_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) &
                               (MF_GRAYED | MF_DISABLED)) == 0);
    }
    // Commands are the item's position plus one; a grayed item cannot be chosen.
    if (item < 0 || !shownEnabled_[static_cast<std::size_t>(item)]) return 0;
    return static_cast<UINT>(item + 1);
  });
  RECT bounds;
  GetWindowRect(form_->lbFileList->Handle(), &bounds);
  // WM_CONTEXTMENU carries screen coordinates, hence the offset from the window rectangle.
  SendMessageA(form_->lbFileList->Handle(), WM_CONTEXTMENU,
               reinterpret_cast<WPARAM>(form_->lbFileList->Handle()),
               MAKELPARAM(bounds.left + 10, bounds.top + 5));
}

// The text is copied before the clipboard is closed, since the handle belongs to the clipboard.
std::string ClipboardText() {
  std::string text = "<none>";
  if (!OpenClipboard(nullptr)) return "<cannot open>";
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const char* bytes = static_cast<const char*>(GlobalLock(data))) {
      text = bytes;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void PutOnClipboard(const std::string& text) { ui::SetClipboardText(nullptr, text); }

}  // namespace nubrik::testing
