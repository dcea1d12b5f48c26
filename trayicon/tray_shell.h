// What the notification-area icon asks of the system: the shell's
// notify-icon service and the mouse and keyboard state at a notification.
// Tests install their own to record each request and choose the answer.
#pragma once

#include <windows.h>

#include "trayicon/notify_icon_data.h"

namespace nubrik::trayicon {

class TrayShell {
 public:
  virtual ~TrayShell() = default;
  // One Shell_NotifyIconA request; true when the shell accepts it.
  virtual bool NotifyIcon(DWORD command, const NotifyIconData& record) = 0;
  // GetKeyState: negative while the key is down.
  virtual SHORT KeyState(int virtualKey) = 0;
  // GetCursorPos, in screen coordinates.
  virtual POINT CursorPos() = 0;
};

// The one in force: the system's unless a test installed another.
TrayShell& CurrentTrayShell();
// Installs `replacement` (not owned) until it is called again with nullptr.
void SetTrayShellForTesting(TrayShell* replacement);

}  // namespace nubrik::trayicon
