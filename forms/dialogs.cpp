#include "forms/dialogs.h"

#include <windows.h>

#include "forms/ansi_text.h"
#include "forms/application.h"

namespace nubrik::forms {
namespace {

// The owner keeps every window of the program disabled while a box is open,
// which makes the box modal for the whole application.
HWND BoxOwner() {
  HWND active = GetActiveWindow();
  return active ? active : Application.Handle();
}

class SystemPresenter : public DialogPresenter {
 public:
  void ShowMessage(const std::string& text) override {
    // No icon flag: the message dialog shows none. MessageBox centres itself
    // on the screen.
    MessageBoxA(BoxOwner(), text.c_str(), Application.Title().c_str(), MB_OK | MB_SETFOREGROUND);
  }
  void ShowError(const std::string& text) override {
    MessageBoxA(BoxOwner(), text.c_str(), Application.Title().c_str(), MB_OK | MB_ICONERROR);
  }
};

SystemPresenter g_systemPresenter;
DialogPresenter* g_presenter = &g_systemPresenter;

}  // namespace

void SetDialogPresenterForTesting(DialogPresenter* presenter) {
  g_presenter = presenter ? presenter : &g_systemPresenter;
}

void ShowMessage(const std::string& text) { g_presenter->ShowMessage(text); }

std::string ErrorBoxText(const std::string& message) {
  if (message.empty()) return message;
  auto first = static_cast<unsigned char>(message[LastCharOffset(message)]);
  if (first == '.' || first < static_cast<unsigned char>('.')) return message;
  return message + ".";
}

void ShowErrorBox(const std::string& message) { g_presenter->ShowError(ErrorBoxText(message)); }

void ShowException(const std::exception& error) { ShowErrorBox(error.what()); }

}  // namespace nubrik::forms
