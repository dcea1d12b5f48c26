/*
 * Wraps a native child window. The constructor just stores the layout and caption; CreateHandle
 * makes the window later, and the text, focus and enabling methods work on that handle, so they
 * come after it. Once Subclass has run, messages reach SubclassProc first, which offers them to
 * Filter and passes on what Filter leaves to the window's original procedure.
 */
#include "forms/control.h"

#include <exception>

#include "forms/dialogs.h"
#include "forms/form.h"
#include "forms/scaling.h"

namespace nubrik::forms {

TControl::TControl(TForm* AOwner, const TControlLayout& layout, std::string caption)
    : TComponent(AOwner), form_(AOwner), layout_(layout), caption_(std::move(caption)) {}

int TControl::ScreenWidth() const { return ScaleToScreen(layout_.Width); }

void TControl::CreateHandle(HWND parent, int id, HFONT font) {
  font_ = font;
  DWORD style = Style() | WS_CHILD | WS_VISIBLE;
  // A negative TabOrder keeps the control out of Tab navigation.
  if (layout_.TabOrder >= 0) style |= WS_TABSTOP;
  handle_ = CreateWindowExA(
      ExStyle(), WindowClass(), caption_.c_str(), style, ScaleToScreen(layout_.Left),
      ScaleToScreen(layout_.Top), ScreenWidth(), ScaleToScreen(layout_.Height), parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // Runs last, so that an override finds the handle and the font in place.
  HandleCreated();
}

std::string TControl::Text() const {
  int length = GetWindowTextLengthA(handle_);
  // The extra byte holds the terminator that GetWindowTextA writes. The reported length can exceed
  // the real one, so the text is cut to the count actually copied.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  length = GetWindowTextA(handle_, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void TControl::SetText(const std::string& text) {
  caption_ = text;
  SetWindowTextA(handle_, text.c_str());
  TextChanged();
}

bool TControl::Enabled() const { return IsWindowEnabled(handle_) != FALSE; }

void TControl::SetEnabled(bool enabled) { EnableWindow(handle_, enabled ? TRUE : FALSE); }

void TControl::SetFocus() { ::SetFocus(handle_); }

void TControl::Subclass() {
  // The pointer must be stored before the procedure is swapped, because SubclassProc uses it from
  // its first message on.
  SetWindowLongPtrA(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  original_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TControl::SubclassProc)));
}

LRESULT TControl::CallOriginal(UINT message, WPARAM wParam, LPARAM lParam) {
  // The saved value may be a special handle instead of a plain function address, so it has to go
  // through CallWindowProcA.
  return CallWindowProcA(original_, handle_, message, wParam, lParam);
}

LRESULT CALLBACK TControl::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<TControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  LRESULT result = 0;
  try {
    // True means that Filter has dealt with the message and set result; the original procedure
    // then never sees it.
    if (control->Filter(message, wParam, lParam, result)) return result;
  } catch (const std::exception& error) {
    // An exception must never unwind through the system's frames.
    ShowException(error);
    return 0;
  }
  return control->CallOriginal(message, wParam, lParam);
}

}  // namespace nubrik::forms
