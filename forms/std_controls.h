// The standard controls: label, edit box, check box, push button, virtual
// list box and memo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "forms/control.h"
#include "forms/shift_state.h"

namespace nubrik::forms {

// Key is the typed character in the ANSI code page; setting it to 0
// discards it before the control sees it.
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

// Key is the virtual-key code; setting it to 0 keeps the control from acting on it.
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;

enum class TImeMode { imDontCare, imDisable };

// A label shows its whole text on one line: it is as wide as its layout
// says, or as its text in the form's font when that is wider (a font other
// than the designed one may be broader). It never wraps.
class TLabel : public TControl {
 public:
  using TControl::TControl;

  // The text's extent in the label's font, in screen pixels.
  int TextWidth() const;

 protected:
  const char* WindowClass() const override { return "STATIC"; }
  DWORD Style() const override { return SS_LEFTNOWORDWRAP | SS_NOPREFIX; }
  int ScreenWidth() const override;
  void TextChanged() override;
};

class TEdit : public TControl {
 public:
  TEdit(TForm* AOwner, const TControlLayout& layout, std::string text = {});

  // 0: no limit beyond the system's largest. Set before the form is realized.
  int MaxLength = 0;
  TImeMode ImeMode = TImeMode::imDontCare;
  TKeyPressEvent OnKeyPress;

 protected:
  const char* WindowClass() const override { return "EDIT"; }
  DWORD Style() const override { return ES_AUTOHSCROLL; }
  DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
  void HandleCreated() override;
  bool Filter(UINT message, WPARAM& wParam, LPARAM& lParam, LRESULT& result) override;
};

class TCheckBox : public TControl {
 public:
  using TControl::TControl;

  bool Checked() const;
  void SetChecked(bool checked);
  TNotifyEvent OnClick;

 protected:
  const char* WindowClass() const override { return "BUTTON"; }
  DWORD Style() const override { return BS_AUTOCHECKBOX; }
  void Command(WORD notification) override;
};

class TButton : public TControl {
 public:
  using TControl::TControl;

  // Presses the button as a mouse click does.
  void Click();
  TNotifyEvent OnClick;

 protected:
  const char* WindowClass() const override { return "BUTTON"; }
  // Never BS_DEFPUSHBUTTON: no button answers to Enter by itself.
  DWORD Style() const override { return BS_PUSHBUTTON; }
  void Command(WORD notification) override;
};

// A list box that stores no texts: it holds a count and asks OnData for a
// row's text when the row is drawn.
using TLBGetDataEvent = std::function<void(TObject* Sender, int Index, std::string& Data)>;

class TListBox : public TControl {
 public:
  TListBox(TForm* AOwner, const TControlLayout& layout);

  int ItemHeight = 16;  // 96-dpi pixels
  TLBGetDataEvent OnData;
  TKeyEvent OnKeyDown;

  int Count() const;
  void SetCount(int count);
  int ItemIndex() const;  // -1: nothing selected
  void SetItemIndex(int index);
  void Repaint();

 protected:
  const char* WindowClass() const override { return "LISTBOX"; }
  DWORD Style() const override;
  DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
  void HandleCreated() override;
  bool DrawItem(const DRAWITEMSTRUCT& item) override;
  bool MeasureItem(MEASUREITEMSTRUCT& item) override;
  bool Filter(UINT message, WPARAM& wParam, LPARAM& lParam, LRESULT& result) override;
};

// A multi-line edit box; read-only memos take the button-face background.
class TMemo : public TControl {
 public:
  TMemo(TForm* AOwner, const TControlLayout& layout);

  bool ReadOnly = false;
  bool WordWrap = true;
  bool VerticalScrollBar = false;

  // Appends a line (CR LF before it unless the memo is empty) and shows it.
  void AppendLine(const std::string& line);
  std::size_t TextLength() const;

 protected:
  const char* WindowClass() const override { return "EDIT"; }
  DWORD Style() const override;
  DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
  void HandleCreated() override;
};

}  // namespace nubrik::forms
