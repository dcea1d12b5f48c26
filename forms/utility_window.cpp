#include "forms/utility_window.h"

#include <exception>
#include <utility>

#include "forms/dialogs.h"

namespace nubrik::forms {
namespace {

constexpr char kClassName[] = "NubrikUtilityWindow";

void RegisterUtilityClass() {
  static const bool registered = [] {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = kClassName;
    return RegisterClassExA(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

UtilityWindow::UtilityWindow(Handler handler) : handler_(std::move(handler)) {
  RegisterUtilityClass();
  handle_ = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
  if (handle_) {
    // Only now is the handler attached: the creation messages have had the
    // default processing the window needs to come into being.
    SetWindowLongPtrA(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure));
  }
}

UtilityWindow::~UtilityWindow() {
  if (handle_) DestroyWindow(handle_);
}

void UtilityWindow::DefaultHandler(TMessage& Message) const {
  Message.Result = DefWindowProcA(handle_, Message.Msg, Message.WParam, Message.LParam);
}

LRESULT CALLBACK UtilityWindow::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  auto* self = reinterpret_cast<UtilityWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return DefWindowProcA(window, message, wparam, lparam);
  TMessage record{message, wparam, lparam, 0};
  try {
    self->handler_(record);
  } catch (const std::exception& error) {
    // As in the forms: what a handler raises (a tray icon's click, a timer's
    // tick) ends that handler and is shown, and the program goes on. It must
    // never unwind through the system's message dispatch.
    ShowException(error);
    return 0;
  }
  return record.Result;
}

}  // namespace nubrik::forms
