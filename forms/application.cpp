#include "forms/application.h"

#include "forms/form.h"

namespace nubrik::forms {
namespace {

constexpr char kApplicationClass[] = "NubrikApplication";

LRESULT CALLBACK ApplicationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Closing from the taskbar button.
      Application.Terminate();
      return 0;
    case WM_SYSCOMMAND:
      // The taskbar button's commands, and the main form's minimize.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          Application.Minimize();
          return 0;
        case SC_RESTORE:
          Application.Restore();
          return 0;
        default:
          break;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) break;
      // Activated while minimized (as Alt+Tab does): the forms come back.
      if (IsIconic(window)) {
        Application.Restore();
        return 0;
      }
      // The owner window is never used itself: pass the focus to the main form.
      if (Application.MainForm() && IsWindowVisible(Application.MainForm()->Handle())) {
        SetFocus(Application.MainForm()->Handle());
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The form of the message loop that is in front, for keyboard navigation.
HWND FormOf(HWND window) {
  HWND root = window ? GetAncestor(window, GA_ROOT) : nullptr;
  return root;
}

}  // namespace

TApplication Application;

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  if (handle_) DestroyWindow(handle_);
}

void TApplication::Initialize() {
  if (handle_) return;
  // Layouts are scaled to the screen's dpi, so the system must not scale the
  // windows again.
  SetProcessDPIAware();
  HINSTANCE instance = GetModuleHandleA(nullptr);
  icon_ = LoadIconA(instance, "MAINICON");
  if (!icon_) icon_ = LoadIcon(nullptr, IDI_APPLICATION);

  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ApplicationWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon_;
  windowClass.hIconSm = icon_;
  windowClass.lpszClassName = kApplicationClass;
  RegisterClassExA(&windowClass);

  // A visible top-level window of no size: the taskbar shows its button and
  // its title, and it owns every form, so the forms get no buttons of their own.
  int left = GetSystemMetrics(SM_CXSCREEN) / 2;
  int top = GetSystemMetrics(SM_CYSCREEN) / 2;
  handle_ = CreateWindowExA(0, kApplicationClass, title_.c_str(),
                            WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                            left, top, 0, 0, nullptr, nullptr, instance, nullptr);
  SendMessageA(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageA(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  if (handle_) SetWindowTextA(handle_, title_.c_str());
}

void TApplication::Minimize() {
  if (!handle_ || IsIconic(handle_)) return;
  minimizing_ = true;
  if (mainForm_) mainForm_->SaveFocus();
  // The owned forms are hidden and marked, so that showing the owner's
  // popups again brings back exactly these.
  ShowOwnedPopups(handle_, FALSE);
  ShowWindow(handle_, SW_MINIMIZE);
  minimizing_ = false;
}

void TApplication::Restore() {
  if (!handle_ || minimizing_ || !IsIconic(handle_)) return;
  ShowWindow(handle_, SW_RESTORE);
  ShowOwnedPopups(handle_, TRUE);
  if (mainForm_ && mainForm_->Visible()) {
    SetForegroundWindow(mainForm_->Handle());
    SetActiveWindow(mainForm_->Handle());
    mainForm_->RestoreFocus();
  }
}

void TApplication::Terminate() {
  terminated_ = true;
  PostQuitMessage(0);
}

void TApplication::ResetTerminateForTesting() {
  MSG message;
  while (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  terminated_ = false;
}

bool TApplication::HandleMessage(MSG& message) {
  if (message.message == WM_QUIT) {
    terminated_ = true;
    return false;
  }
  // Tab moves between the controls of the form in front.
  HWND form = FormOf(message.hwnd);
  if (form && form != handle_ && IsDialogMessageA(form, &message)) return true;
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return true;
}

void TApplication::ProcessMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (!HandleMessage(message)) break;
  }
}

void TApplication::Run() {
  if (mainForm_ && !terminated_) {
    ShowWindow(handle_, SW_SHOWNOACTIVATE);
    mainForm_->Show();
  }
  MSG message;
  while (!terminated_) {
    BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == -1) break;
    if (!got) {
      terminated_ = true;
      break;
    }
    HandleMessage(message);
  }
  // The forms go while the application window still exists, so their
  // destruction events run with everything in place.
  while (!Components().empty()) Components().back()->Free();
  mainForm_ = nullptr;
}

void TApplication::FormDestroyed(TForm* form) {
  if (mainForm_ == form) mainForm_ = nullptr;
}

}  // namespace nubrik::forms
