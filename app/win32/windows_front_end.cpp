/*
 * Gives the Windows front ends their message boxes and the settings run, and answers the serving
 * calls with empty bodies. StatusFrontEnd overrides those to drive its window.
 */
#include "app/win32/windows_front_end.h"

#include <windows.h>

#include "common/app_info.h"
#include "forms/ansi_text.h"
#include "forms/application.h"
#include "forms/dialogs.h"
#include "ui/settings_form.h"

namespace nubrik {

// Shared by the settings run and StatusFrontEnd::SetCaption, which both call it before they create
// a form.
void StartApplication() {
  forms::Application.Initialize();
  forms::Application.SetTitle(AppTitle());
}

void WindowsFrontEnd::ShowMessage(const std::string& caption, const std::string& text) {
  if (caption == AppTitle()) {
    forms::ShowMessage(forms::Utf8ToAnsi(text));
    return;
  }
  // Under any other caption (the product name, before the application
  // exists): the system's message box with no owner and no icon.
  MessageBoxA(nullptr, forms::Utf8ToAnsi(text).c_str(), forms::Utf8ToAnsi(caption).c_str(), MB_OK);
}

void WindowsFrontEnd::ShowError(const std::string& message) { forms::ShowErrorBox(message); }

// Run holds the call until the application's loop ends; the outcome is kDone however the user left
// the form.
Outcome WindowsFrontEnd::RunSettings() {
  StartApplication();
  forms::Application.CreateForm(&ui::frmSettings);
  forms::Application.Run();
  ui::frmSettings = nullptr;
  return Outcome::kDone;
}

void WindowsFrontEnd::SetCaption(const std::string&) {}

// No value means there is no window to ask, as in StatusFrontEnd before its window is made.
std::optional<WindowPosition> WindowsFrontEnd::WindowPos() { return std::nullopt; }

void WindowsFrontEnd::MoveWindow(const WindowPosition&) {}

void WindowsFrontEnd::AcceptDroppedFiles(ServeState&) {}

void WindowsFrontEnd::SetFileListCount(std::size_t) {}

void WindowsFrontEnd::AddressesReady(const ServeState&) {}

void WindowsFrontEnd::ShowStartLine(const std::string&) {}

void WindowsFrontEnd::LinkAddressChanged(const LinkAddress&, const std::string&) {}

void WindowsFrontEnd::ShowServingLine(const std::string&) {}

// Returns at once; an override that serves has to block here until the user quits.
void WindowsFrontEnd::RunUntilQuit(ServeState&, bool) {}

void WindowsFrontEnd::Finish() {}

}  // namespace nubrik
