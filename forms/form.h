// A form: a top-level window owned by the application window, with controls
// placed from a layout table and behaviour in named event handlers. A form
// class adds its controls in its constructor, then calls Realize.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "forms/component.h"
#include "forms/control.h"

namespace nubrik::forms {

enum class TFormBorderStyle {
  bsDialog,  // fixed size, caption with the close button only
  bsSingle,  // fixed size, caption with the buttons of BorderIcons
};

enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

enum class TPosition { poDesigned, poScreenCenter };

struct TFormLayout {
  std::string Caption;  // ANSI code page
  int ClientWidth = 0;  // 96-dpi pixels
  int ClientHeight = 0;
  int Left = 0;  // screen pixels, used with poDesigned
  int Top = 0;
  TFormBorderStyle BorderStyle = TFormBorderStyle::bsSingle;
  unsigned BorderIcons = biSystemMenu;
  TPosition Position = TPosition::poDesigned;
};

class TForm : public TComponent {
 public:
  TForm(TComponent* AOwner, TFormLayout layout);
  ~TForm() override;

  HWND Handle() const { return handle_; }
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  int Left() const;
  int Top() const;
  void SetLeft(int left);
  void SetTop(int top);

  void Show();
  void Close();  // as the title bar's close button does
  bool Visible() const;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

 protected:
  // Makes the window and the controls (in tab order), then runs OnCreate.
  void Realize();
  // Messages the form handles itself; true when handled.
  virtual bool WindowMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/,
                             LRESULT& /*result*/) {
    return false;
  }
  void BeforeDestruction() override;

 private:
  friend class TApplication;
  // The control that has the focus is the one that gets it back; false
  // when there is none to get it.
  void SaveFocus();
  bool RestoreFocus();
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  TControl* ControlById(int id) const;
  void PlaceOnScreen();
  void ApplyAnchors();

  TFormLayout layout_;
  HWND handle_ = nullptr;
  HFONT font_ = nullptr;
  std::vector<TControl*> controls_;  // in creation (tab) order
  SIZE createdClient_{};
  HWND lastFocus_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace nubrik::forms
