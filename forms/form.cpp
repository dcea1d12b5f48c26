/*
 * Turns a TFormLayout into a native top-level window, creates its controls and routes messages
 * between the system and them. Realize makes the window, the font and the controls, then raises
 * OnCreate. WindowProc ties the window to its TForm while the window is being created and passes
 * messages to Dispatch, which offers each one to WindowMessage before its own handling. A
 * control's identifier is kFirstControlId plus its index in controls_, so that order must not
 * change once the control windows exist. createdClient_ holds the scaled client size asked for at
 * creation, the baseline for anchoring.
 */
#include "forms/form.h"

#include <algorithm>
#include <exception>

#include "forms/ansi_text.h"
#include "forms/application.h"
#include "forms/dialogs.h"
#include "forms/scaling.h"

namespace nubrik::forms {
namespace {

constexpr char kFormClass[] = "NubrikForm";
// Every form and its controls: this face, 12 pixels high at 96 dpi, Shift-JIS.
constexpr char kFontFaceUtf8[] = "ＭＳ Ｐゴシック";
constexpr int kFontHeight = 12;
// Control identifiers start above IDOK and IDCANCEL, which the dialog
// manager sends for Enter and Escape: no control answers to those keys.
constexpr int kFirstControlId = 100;

void RegisterFormClass(WNDPROC procedure) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A class background given as a system colour must be the colour index plus one, so that index 0
  // is not taken for a null brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kFormClass;
  RegisterClassExA(&windowClass);
  registered = true;
}

// BorderIcons counts only for bsSingle, and the minimize and maximize buttons need the system
// menu: biMinimize alone (2) adds no button, while biSystemMenu | biMinimize (3) adds both styles.
DWORD FormStyle(const TFormLayout& layout) {
  DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  if (layout.BorderStyle == TFormBorderStyle::bsDialog) return style | WS_SYSMENU | DS_MODALFRAME;
  style |= WS_BORDER;
  if (layout.BorderIcons & biSystemMenu) {
    style |= WS_SYSMENU;
    if (layout.BorderIcons & biMinimize) style |= WS_MINIMIZEBOX;
    if (layout.BorderIcons & biMaximize) style |= WS_MAXIMIZEBOX;
  }
  return style;
}

DWORD FormExStyle(const TFormLayout& layout) {
  // The dialog frame also keeps the icon out of the caption.
  DWORD exStyle = WS_EX_CONTROLPARENT;
  if (layout.BorderStyle == TFormBorderStyle::bsDialog) exStyle |= WS_EX_DLGMODALFRAME;
  return exStyle;
}

}  // namespace

TForm::TForm(TComponent* AOwner, TFormLayout layout)
    : TComponent(AOwner), layout_(std::move(layout)) {}

TForm::~TForm() {
  if (handle_) {
    // Clearing the pointer first sends the messages of DestroyWindow to DefWindowProcA instead of
    // Dispatch, which would call into a partly destroyed object.
    SetWindowLongPtrA(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
  }
  // Deleted after the window, because the child controls draw with this font until they are gone.
  if (font_) DeleteObject(font_);
  Application.FormDestroyed(this);
}

void TForm::BeforeDestruction() {
  if (destroyed_) return;
  // Set before the handler runs, so a repeated or nested call cannot raise OnDestroy twice.
  destroyed_ = true;
  if (OnDestroy) OnDestroy(this);
}

void TForm::Realize() {
  RegisterFormClass(&TForm::WindowProc);
  DWORD style = FormStyle(layout_);
  DWORD exStyle = FormExStyle(layout_);
  RECT frame{0, 0, ScaleToScreen(layout_.ClientWidth), ScaleToScreen(layout_.ClientHeight)};
  // Must be taken before AdjustWindowRectEx, which grows `frame` from the client area to the whole
  // window.
  createdClient_ = {frame.right, frame.bottom};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  // `this` travels as the creation parameter; WindowProc picks it up and sets handle_ before this
  // call returns.
  handle_ = CreateWindowExA(exStyle, kFormClass, layout_.Caption.c_str(), style, layout_.Left,
                            layout_.Top, frame.right - frame.left, frame.bottom - frame.top,
                            Application.Handle(), nullptr, GetModuleHandleA(nullptr), this);

  LOGFONTA font{};
  // A negative height asks for the height of the characters; a positive one would mean the cell,
  // including internal leading.
  font.lfHeight = -ScaleToScreen(kFontHeight);
  font.lfCharSet = SHIFTJIS_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  std::string face = Utf8ToAnsi(kFontFaceUtf8);
  // Copies at most LF_FACESIZE - 1 bytes; the zeroed structure supplies the terminator.
  face.copy(font.lfFaceName, LF_FACESIZE - 1);
  font_ = CreateFontIndirectA(&font);
  SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

  // Window order is tab order for the dialog manager; controls that take no
  // focus go first, in declaration order.
  for (TComponent* component : Components()) {
    if (auto* control = dynamic_cast<TControl*>(component)) controls_.push_back(control);
  }
  // Tab orders 2, -1, 0, -1 become -1, -1, 0, 2; the stable sort keeps equal ones in the order of
  // Components().
  std::stable_sort(controls_.begin(), controls_.end(), [](TControl* a, TControl* b) {
    return a->Layout().TabOrder < b->Layout().TabOrder;
  });
  int id = kFirstControlId;
  for (TControl* control : controls_) control->CreateHandle(handle_, id++, font_);

  // Centring needs the real window size, so it follows creation; it precedes OnCreate, so a
  // handler's own placement is kept. An exception from OnCreate leaves through Realize's caller,
  // not through WindowProc's handler.
  if (layout_.Position == TPosition::poScreenCenter) PlaceOnScreen();
  if (OnCreate) OnCreate(this);
}

void TForm::PlaceOnScreen() {
  RECT bounds;
  GetWindowRect(handle_, &bounds);
  int width = bounds.right - bounds.left;
  int height = bounds.bottom - bounds.top;
  // On a screen 1920 pixels wide, a window 400 wide gets left = (1920 - 400) / 2 = 760. These
  // metrics describe the primary monitor.
  int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(handle_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string TForm::Caption() const {
  // A caption longer than 511 bytes comes back cut, as the last byte holds the terminator.
  char text[512] = {};
  GetWindowTextA(handle_, text, sizeof text);
  return text;
}

void TForm::SetCaption(const std::string& caption) { SetWindowTextA(handle_, caption.c_str()); }

int TForm::Left() const {
  RECT bounds;
  GetWindowRect(handle_, &bounds);
  return bounds.left;
}

int TForm::Top() const {
  RECT bounds;
  GetWindowRect(handle_, &bounds);
  return bounds.top;
}

// Passes the current Top back, since SetWindowPos moves both coordinates at once.
void TForm::SetLeft(int left) {
  SetWindowPos(handle_, nullptr, left, Top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetTop(int top) {
  SetWindowPos(handle_, nullptr, Left(), top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show() {
  ShowWindow(handle_, SW_SHOW);
  SetForegroundWindow(handle_);
  if (!controls_.empty()) {
    // Searches from the start of the tab order, so each Show puts the focus on the first tab stop,
    // even when activation has just restored an earlier one.
    HWND first = GetNextDlgTabItem(handle_, nullptr, FALSE);
    if (first) ::SetFocus(first);
  }
}

// Sent, not posted: the WM_CLOSE branch of Dispatch has run by the time this returns.
void TForm::Close() { SendMessageA(handle_, WM_CLOSE, 0, 0); }

bool TForm::Visible() const { return IsWindowVisible(handle_) != FALSE; }

void TForm::SaveFocus() {
  HWND focus = GetFocus();
  // Focus on the form itself or outside it is not recorded; the previous lastFocus_ stays.
  if (focus && IsChild(handle_, focus)) lastFocus_ = focus;
}

bool TForm::RestoreFocus() {
  // The remembered control's window may have been destroyed since it was saved.
  if (!lastFocus_ || !IsWindow(lastFocus_)) return false;
  ::SetFocus(lastFocus_);
  return true;
}

// Reverses the numbering done in Realize: 102 gives controls_[2], while IDOK (1) gives index -99
// and so null.
TControl* TForm::ControlById(int id) const {
  int index = id - kFirstControlId;
  if (index < 0 || index >= static_cast<int>(controls_.size())) return nullptr;
  return controls_[static_cast<std::size_t>(index)];
}

// Starts from the scaled layout each time rather than from the current position, so repeated
// resizing adds up no error. When the client grows from 300 to 340, dx is 40: akLeft | akRight
// widens the control by 40, akRight alone moves it by 40, and without akRight it stays. Height and
// top follow the same rule with dy.
void TForm::ApplyAnchors() {
  RECT client;
  GetClientRect(handle_, &client);
  int dx = client.right - createdClient_.cx;
  int dy = client.bottom - createdClient_.cy;
  for (TControl* control : controls_) {
    const TControlLayout& layout = control->Layout();
    int left = ScaleToScreen(layout.Left);
    int top = ScaleToScreen(layout.Top);
    int width = control->ScreenWidth();
    int height = ScaleToScreen(layout.Height);
    if (layout.Anchors & akRight) {
      if (layout.Anchors & akLeft)
        width += dx;
      else
        left += dx;
    }
    if (layout.Anchors & akBottom) {
      if (layout.Anchors & akTop)
        height += dy;
      else
        top += dy;
    }
    MoveWindow(control->Handle(), left, top, width, height, TRUE);
  }
}

LRESULT TForm::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (WindowMessage(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_COMMAND: {
      if (TControl* control = ControlById(LOWORD(wParam))) control->Command(HIWORD(wParam));
      return 0;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      TControl* control = ControlById(static_cast<int>(item->CtlID));
      return control && control->DrawItem(*item) ? TRUE : FALSE;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      TControl* control = ControlById(static_cast<int>(item->CtlID));
      return control && control->MeasureItem(*item) ? TRUE : FALSE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      TControl* control = ControlById(static_cast<int>(header->idFrom));
      LRESULT answer = 0;
      if (control && control->Notify(*header, answer)) return answer;
      // Notifications that no control claims still get the system's default answer.
      return DefWindowProcA(handle_, message, wParam, lParam);
    }
    case WM_ACTIVATE:
      // As a dialog does: the control that had the focus gets it back.
      if (LOWORD(wParam) == WA_INACTIVE) {
        SaveFocus();
      } else if (RestoreFocus()) {
        // Skips DefWindowProcA, which would move the focus from the control to the form's own
        // window.
        return 0;
      }
      return DefWindowProcA(handle_, message, wParam, lParam);
    // The low four bits of wParam are used by the system, so they are masked off before the
    // comparison.
    case WM_SYSCOMMAND:
      // The main form has no taskbar button of its own: minimized alone it
      // would stand off the screen with no way back. The application goes
      // to the taskbar instead and takes the form with it.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Application.MainForm() == this) {
        Application.Minimize();
        return 0;
      }
      return DefWindowProcA(handle_, message, wParam, lParam);
    case WM_SIZE:
      // A minimized window reports an empty client area, which would shrink or shift the anchored
      // controls; createdClient_.cx is 0 until Realize has set it.
      if (wParam != SIZE_MINIMIZED && createdClient_.cx) ApplyAnchors();
      return 0;
    case WM_CLOSE:
      // Closing the main form is the quit request; the forms are destroyed
      // when the message loop has ended. Any other form hides.
      if (Application.MainForm() == this) {
        Application.Terminate();
      } else {
        // The window and its controls survive, so Show can bring the form back; DefWindowProcA
        // would destroy the window.
        ShowWindow(handle_, SW_HIDE);
      }
      return 0;
    default:
      return DefWindowProcA(handle_, message, wParam, lParam);
  }
}

LRESULT CALLBACK TForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!form) {
    // Some messages arrive before WM_NCCREATE, and others after the destructor has cleared the
    // pointer; neither has a form to go to.
    if (message != WM_NCCREATE) return DefWindowProcA(window, message, wParam, lParam);
    form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    // Needed now, because Dispatch uses handle_ for messages sent while CreateWindowExA is still
    // running.
    form->handle_ = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  try {
    return form->Dispatch(message, wParam, lParam);
  } catch (const std::exception& error) {
    // What an event handler raises ends that handler and is shown; the
    // program goes on. It must never unwind through the system's frames.
    ShowException(error);
    return 0;
  }
}

}  // namespace nubrik::forms
