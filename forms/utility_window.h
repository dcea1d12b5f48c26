// A hidden window that exists only to receive messages: a top-level pop-up
// tool window of zero size, never shown. It is not a message-only window,
// because those never see broadcasts such as the shell's "TaskbarCreated".
#pragma once

#include <windows.h>

#include <functional>

#include "forms/message.h"

namespace nubrik::forms {

class UtilityWindow {
 public:
  using Handler = std::function<void(TMessage& Message)>;

  // The window is created with default message processing; from then on
  // every message goes to `handler` and the window returns its Result. An
  // exception from `handler` is shown in the standard error box, and the
  // message's answer is 0.
  explicit UtilityWindow(Handler handler);
  ~UtilityWindow();
  UtilityWindow(const UtilityWindow&) = delete;
  UtilityWindow& operator=(const UtilityWindow&) = delete;

  HWND Handle() const { return handle_; }

  // The system's own processing, for handlers that want it for the messages
  // they do not act on.
  void DefaultHandler(TMessage& Message) const;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  Handler handler_;
  HWND handle_ = nullptr;
};

}  // namespace nubrik::forms
