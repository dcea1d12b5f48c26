// The program entry with the status window: the single-instance guard is
// held until the window and its tray icon are gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "app/win32/status_front_end.h"
#include "forms/application.h"
#include "gui_support.h"
#include "platform/process.h"
#include "settings/server_settings.h"
#include "support/settings_files.h"
#include "support/temp_folder.h"
#include "trayicon/tray_shell.h"
#include "ui/status_window.h"

namespace nubrik {
namespace {

using testing::ShownBox;

bool GuardHeld() {
  std::unique_ptr<platform::InstanceGuard> probe;
  std::string error;
  return platform::AcquireInstanceGuard(kInstanceGuardName, &probe, &error) ==
         platform::GuardResult::kAlreadyRunning;
}

// Notes, at each request, whether the guard was still held; the tray icon's
// last request is the delete its destruction sends.
class GuardWatchingShell final : public trayicon::TrayShell {
 public:
  GuardWatchingShell() { trayicon::SetTrayShellForTesting(this); }
  ~GuardWatchingShell() override { trayicon::SetTrayShellForTesting(nullptr); }

  bool NotifyIcon(DWORD command, const trayicon::NotifyIconData&) override {
    requests.push_back({command, GuardHeld()});
    return false;
  }
  SHORT KeyState(int) override { return 0; }
  POINT CursorPos() override { return {0, 0}; }

  struct Request {
    DWORD command;
    bool guardHeld;
    bool operator==(const Request&) const = default;
  };
  std::vector<Request> requests;
};

TEST(ProgramEntry, TheGuardOutlivesTheStatusWindowAndItsTrayIcon) {
  testing::TempFolder folder;
  testing::SettingsFiles files(folder.At("nubrik.exe"));
  testing::RecordingPresenter presenter;
  GuardWatchingShell shell;
  ASSERT_FALSE(GuardHeld());

  {
    StatusFrontEnd frontEnd;
    // Nothing is accepted: the start-up stops with its message, and the
    // window (made hidden for its caption) goes with the shutdown.
    RunRequest request;
    request.Paths = {folder.At("missing.txt")};
    RunProgram(request, frontEnd);
    EXPECT_EQ(ui::frmStatus, nullptr);
    EXPECT_FALSE(GuardHeld());
  }

  EXPECT_EQ(presenter.shown,
            (std::vector<ShownBox>{{ShownBox::kMessage, "公開するファイルがありません"}}));
  EXPECT_EQ(shell.requests,
            (std::vector<GuardWatchingShell::Request>{{static_cast<DWORD>(NIM_DELETE), true}}));
  forms::Application.ResetTerminateForTesting();
  ServerSettings = ServerSettingsRecord{};
}

}  // namespace
}  // namespace nubrik
