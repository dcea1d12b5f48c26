// The application object: a hidden top-level window that owns the taskbar
// button (with the title and the icon), the quit request and the message
// loop. Forms made with CreateForm are owned by it; the first is the main
// form, whose closing ends the program and whose minimizing minimizes the
// application: the forms have no taskbar buttons of their own, so they
// leave the screen with the application window and come back with it.
#pragma once

#include <windows.h>

#include <string>

#include "forms/component.h"

namespace nubrik::forms {

class TForm;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Makes the hidden owner window; runs once, before any form is made.
  void Initialize();

  // The owner window of every form; it carries the taskbar button.
  HWND Handle() const { return handle_; }

  // The title in the ANSI code page: the taskbar button's text and the
  // caption of the message dialog and the error box.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);

  // The application icon (resource "MAINICON"), or the system's default icon
  // in an executable without one.
  HICON Icon() const { return icon_; }

  // The main form's minimize command: the application window goes to the
  // taskbar and hides the forms it owns. Nothing happens while minimized.
  void Minimize();
  // Its taskbar button's restore command, or its activation while
  // minimized: the forms come back where they were, and the main form is
  // active with the focus on the control that had it.
  void Restore();

  // The quit request: the message loop ends at its next turn.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Tests that press a button sending the quit request use this to go on.
  void ResetTerminateForTesting();

  // Handles every message waiting in the queue, then returns.
  void ProcessMessages();
  // Shows the main form and handles messages until the quit request; then
  // destroys the forms.
  void Run();

  // Makes a form owned by the application; the first becomes the main form.
  template <class Form>
  void CreateForm(Form** reference) {
    Form* form = new Form(this);
    *reference = form;
    if (!mainForm_) mainForm_ = form;
  }
  TForm* MainForm() const { return mainForm_; }

 private:
  friend class TForm;
  void FormDestroyed(TForm* form);
  bool HandleMessage(MSG& message);

  HWND handle_ = nullptr;
  HICON icon_ = nullptr;
  std::string title_;
  bool terminated_ = false;
  // Between hiding the forms and the end of the minimize: the activations
  // this causes must not restore.
  bool minimizing_ = false;
  TForm* mainForm_ = nullptr;
};

// The one application object of the process.
extern TApplication Application;

}  // namespace nubrik::forms
