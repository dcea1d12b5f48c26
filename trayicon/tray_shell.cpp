/*
 * Passes tray requests straight to Win32, unless a replacement pointer, looked up afresh on each
 * CurrentTrayShell call, diverts them.
 */
#include "trayicon/tray_shell.h"

namespace nubrik::trayicon {
namespace {

class SystemTrayShell : public TrayShell {
 public:
  bool NotifyIcon(DWORD command, const NotifyIconData& record) override {
    // The shell only reads the record; it takes a non-const pointer.
    NotifyIconData sent = record;
    // The cast requires NotifyIconData to match the memory layout the shell expects.
    return Shell_NotifyIconA(command, reinterpret_cast<NOTIFYICONDATAA*>(&sent)) != FALSE;
  }
  SHORT KeyState(int virtualKey) override { return GetKeyState(virtualKey); }
  POINT CursorPos() override {
    POINT point{};
    GetCursorPos(&point);
    return point;
  }
};

TrayShell* replacement_shell = nullptr;

}  // namespace

TrayShell& CurrentTrayShell() {
  // Built on the first call and kept until exit, so references to it stay valid.
  static SystemTrayShell system_shell;
  return replacement_shell ? *replacement_shell : system_shell;
}

void SetTrayShellForTesting(TrayShell* replacement) { replacement_shell = replacement; }

}  // namespace nubrik::trayicon
