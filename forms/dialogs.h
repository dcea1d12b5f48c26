// The message dialog and the standard error box. Both go through one
// presenter, which tests replace to record what would be shown instead of
// blocking on a modal box.
#pragma once

#include <exception>
#include <string>

namespace nubrik::forms {

// Texts are in the ANSI code page.
class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;
  // Modal, centred on the screen, captioned with the application title, the
  // text (possibly empty), one OK button, no icon.
  virtual void ShowMessage(const std::string& text) = 0;
  // Modal, captioned with the application title, the error icon, OK; `text`
  // is final (ErrorBoxText already applied).
  virtual void ShowError(const std::string& text) = 0;
};

// Installs `presenter` (not owned) until it is called again with nullptr.
void SetDialogPresenterForTesting(DialogPresenter* presenter);

void ShowMessage(const std::string& text);

// The error box's text: the message with "." appended unless it is empty,
// ends with ".", or its last character's first byte sorts before "." as an
// unsigned byte ("!" and ")" do; a Japanese character does not).
std::string ErrorBoxText(const std::string& message);

void ShowErrorBox(const std::string& message);
// What an event handler's exception turns into.
void ShowException(const std::exception& error);

}  // namespace nubrik::forms
