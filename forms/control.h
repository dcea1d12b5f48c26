// The base of every control placed on a form: a child window made from a
// row of the form's layout table.
#pragma once

#include <windows.h>

#include <string>

#include "forms/component.h"

namespace nubrik::forms {

class TForm;

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// One row of a form's layout table, in 96-dpi client pixels. A negative tab
// order means the control takes no focus.
struct TControlLayout {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int TabOrder = -1;
  unsigned Anchors = akLeft | akTop;
};

class TControl : public TComponent {
 public:
  // `caption` is in the ANSI code page.
  TControl(TForm* AOwner, const TControlLayout& layout, std::string caption);

  HWND Handle() const { return handle_; }
  TForm* Form() const { return form_; }
  const TControlLayout& Layout() const { return layout_; }

  std::string Text() const;
  // `text` is in the ANSI code page.
  void SetText(const std::string& text);
  bool Enabled() const;
  void SetEnabled(bool enabled);
  void SetFocus();

 protected:
  friend class TForm;

  virtual const char* WindowClass() const = 0;
  virtual DWORD Style() const = 0;
  virtual DWORD ExStyle() const { return 0; }
  // The width on screen before the anchors act: the layout's, scaled.
  virtual int ScreenWidth() const;
  // After SetText has put new text into the window.
  virtual void TextChanged() {}
  // The text last given to the control (its caption, or SetText's text).
  const std::string& Caption() const { return caption_; }
  // The form's font, which every control draws with.
  HFONT Font() const { return font_; }
  // After the window exists: limits, subclassing, initial state.
  virtual void HandleCreated() {}
  // WM_COMMAND, WM_DRAWITEM and WM_MEASUREITEM sent to the form for this control.
  virtual void Command(WORD /*notification*/) {}
  virtual bool DrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
  virtual bool MeasureItem(MEASUREITEMSTRUCT& /*item*/) { return false; }
  // WM_NOTIFY from this control; true when handled, with the answer in `result`.
  virtual bool Notify(NMHDR& /*header*/, LRESULT& /*result*/) { return false; }

  // Replaces the window procedure so the control sees its messages before
  // the system class does; Filter gets them first.
  void Subclass();
  virtual bool Filter(UINT /*message*/, WPARAM& /*wParam*/, LPARAM& /*lParam*/,
                      LRESULT& /*result*/) {
    return false;
  }
  LRESULT CallOriginal(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateHandle(HWND parent, int id, HFONT font);

  TForm* form_;
  TControlLayout layout_;
  std::string caption_;
  HFONT font_ = nullptr;
  HWND handle_ = nullptr;
  WNDPROC original_ = nullptr;
};

}  // namespace nubrik::forms
