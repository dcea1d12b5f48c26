/*
 * Drives the standard Windows controls through window messages and turns what the windows report
 * into the callbacks. Counts, selection and check marks live in the window itself, so reading or
 * setting them needs an existing handle. Filter shows keystrokes to the handlers first, and a key
 * set to 0 swallows the message. The list box keeps no texts, so drawing pulls each row through
 * OnData.
 */
#include "forms/std_controls.h"

#include <imm.h>

#include <algorithm>

#include "forms/form.h"
#include "forms/scaling.h"

namespace nubrik::forms {
namespace {

// A negative result means the key is down. GetKeyState reflects the keyboard as of the message
// being handled, so the flags match the keystroke even if the modifier has since been released.
TShiftState CurrentShiftState() {
  TShiftState shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
  if (GetKeyState(VK_MENU) < 0) shift |= ssAlt;
  if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
  return shift;
}

}  // namespace

// --- TLabel

int TLabel::TextWidth() const {
  const std::string& text = Caption();
  if (text.empty()) return 0;
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = Font() ? SelectObject(screen, Font()) : nullptr;
  SIZE extent{};
  GetTextExtentPoint32A(screen, text.c_str(), static_cast<int>(text.size()), &extent);
  if (previous) SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return extent.cx;
}

int TLabel::ScreenWidth() const { return std::max(TControl::ScreenWidth(), TextWidth()); }

void TLabel::TextChanged() {
  RECT bounds;
  GetWindowRect(Handle(), &bounds);
  SetWindowPos(Handle(), nullptr, 0, 0, ScreenWidth(), bounds.bottom - bounds.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// --- TEdit

TEdit::TEdit(TForm* AOwner, const TControlLayout& layout, std::string text)
    : TControl(AOwner, layout, std::move(text)) {}

void TEdit::HandleCreated() {
  // 0 lifts the system's default limit of about 32,000 characters.
  SendMessageA(Handle(), EM_SETLIMITTEXT, static_cast<WPARAM>(MaxLength), 0);
  // Without an input context the IME stays off while the box has the focus.
  if (ImeMode == TImeMode::imDisable) ImmAssociateContext(Handle(), nullptr);
  Subclass();
}

bool TEdit::Filter(UINT message, WPARAM& wParam, LPARAM& /*lParam*/, LRESULT& result) {
  if (message != WM_CHAR || !OnKeyPress) return false;
  char key = static_cast<char>(wParam);
  OnKeyPress(this, key);
  if (key == 0) {
    result = 0;
    return true;
  }
  // Going through unsigned char prevents sign extension: 0xE4 in a signed char is -28, which would
  // otherwise reach the control as a huge WPARAM.
  wParam = static_cast<unsigned char>(key);
  return false;
}

// --- TCheckBox

bool TCheckBox::Checked() const { return SendMessageA(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool checked) {
  SendMessageA(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TCheckBox::Command(WORD notification) {
  if (notification == BN_CLICKED && OnClick) OnClick(this);
}

// --- TButton

void TButton::Click() { SendMessageA(Handle(), BM_CLICK, 0, 0); }

void TButton::Command(WORD notification) {
  if (notification == BN_CLICKED && OnClick) OnClick(this);
}

// --- TListBox

TListBox::TListBox(TForm* AOwner, const TControlLayout& layout) : TControl(AOwner, layout, {}) {}

// LBS_NODATA requires LBS_OWNERDRAWFIXED and rules out LBS_SORT and LBS_HASSTRINGS; LB_SETCOUNT in
// turn depends on it.
DWORD TListBox::Style() const {
  return LBS_NODATA | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | WS_VSCROLL;
}

void TListBox::HandleCreated() { Subclass(); }

int TListBox::Count() const { return static_cast<int>(SendMessageA(Handle(), LB_GETCOUNT, 0, 0)); }

void TListBox::SetCount(int count) { SendMessageA(Handle(), LB_SETCOUNT, count, 0); }

int TListBox::ItemIndex() const {
  return static_cast<int>(SendMessageA(Handle(), LB_GETCURSEL, 0, 0));
}

void TListBox::SetItemIndex(int index) { SendMessageA(Handle(), LB_SETCURSEL, index, 0); }

void TListBox::Repaint() {
  InvalidateRect(Handle(), nullptr, TRUE);
  UpdateWindow(Handle());
}

// For a fixed-height list Windows asks this once, while the window is being created, so changing
// ItemHeight later does not resize the rows.
bool TListBox::MeasureItem(MEASUREITEMSTRUCT& item) {
  item.itemHeight = static_cast<UINT>(ScaleToScreen(ItemHeight));
  return true;
}

bool TListBox::DrawItem(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  bool selected = (item.itemState & ODS_SELECTED) != 0;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // An empty list is drawn with itemID -1 so that it can still show the focus; there is no row to
  // ask OnData for.
  if (item.itemID != static_cast<UINT>(-1)) {
    std::string text;
    if (OnData) OnData(this, static_cast<int>(item.itemID), text);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT bounds = item.rcItem;
    bounds.left += 2;
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &bounds,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  // DrawFocusRect inverts pixels, so it comes last, over the background filled in this same call;
  // a second call on the same rectangle would erase it.
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
  return true;
}

bool TListBox::Filter(UINT message, WPARAM& wParam, LPARAM& /*lParam*/, LRESULT& result) {
  if (message != WM_KEYDOWN || !OnKeyDown) return false;
  WORD key = static_cast<WORD>(wParam);
  OnKeyDown(this, key, CurrentShiftState());
  if (key == 0) {
    result = 0;
    return true;
  }
  wParam = key;
  return false;
}

// --- TMemo

TMemo::TMemo(TForm* AOwner, const TControlLayout& layout) : TControl(AOwner, layout, {}) {}

DWORD TMemo::Style() const {
  DWORD style = ES_MULTILINE | ES_AUTOVSCROLL;
  if (ReadOnly) style |= ES_READONLY;
  if (!WordWrap) style |= ES_AUTOHSCROLL | WS_HSCROLL;
  if (VerticalScrollBar) style |= WS_VSCROLL;
  return style;
}

void TMemo::HandleCreated() {
  // A log outgrows the default limit of about 32,000 characters.
  SendMessageA(Handle(), EM_SETLIMITTEXT, 0, 0);
}

std::size_t TMemo::TextLength() const {
  return static_cast<std::size_t>(GetWindowTextLengthA(Handle()));
}

// An empty selection at the end turns EM_REPLACESEL into an insertion, so whatever the user had
// selected is deselected. Appending "b" to a memo holding "a" inserts CR LF and "b" at position 1,
// making the length 4.
void TMemo::AppendLine(const std::string& line) {
  int end = GetWindowTextLengthA(Handle());
  std::string text = end == 0 ? line : "\r\n" + line;
  SendMessageA(Handle(), EM_SETSEL, end, end);
  SendMessageA(Handle(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageA(Handle(), EM_SCROLLCARET, 0, 0);
}

}  // namespace nubrik::forms
