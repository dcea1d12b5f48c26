#include "app/win32/status_front_end.h"

#include <windows.h>

#include "app/serve_mode.h"
#include "forms/ansi_text.h"
#include "forms/application.h"
#include "ui/status_window.h"

namespace nubrik {

using ui::frmStatus;

StatusFrontEnd::StatusFrontEnd(AccessLog& log) : log_(log) {}

StatusFrontEnd::~StatusFrontEnd() { Finish(); }

void StatusFrontEnd::SetCaption(const std::string& title) {
  StartApplication();
  if (!frmStatus) forms::Application.CreateForm(&frmStatus);
  frmStatus->SetCaption(forms::Utf8ToAnsi(title));
}

std::optional<WindowPosition> StatusFrontEnd::WindowPos() {
  if (!frmStatus) return std::nullopt;
  // Minimized, the window stands far off the screen; its place is where it
  // comes back to.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (IsIconic(frmStatus->Handle()) && GetWindowPlacement(frmStatus->Handle(), &placement)) {
    return WindowPosition{placement.rcNormalPosition.left, placement.rcNormalPosition.top};
  }
  return WindowPosition{frmStatus->Left(), frmStatus->Top()};
}

void StatusFrontEnd::MoveWindow(const WindowPosition& position) {
  // Applied as stored, also off the visible screen.
  SetWindowPos(frmStatus->Handle(), nullptr, position.Left, position.Top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void StatusFrontEnd::AcceptDroppedFiles(ServeState& state) {
  frmStatus->ServeWith(&state.PublishedFiles);
}

void StatusFrontEnd::SetFileListCount(std::size_t count) {
  frmStatus->lbFileList->SetCount(static_cast<int>(count));
}

void StatusFrontEnd::AddressesReady(const ServeState& state) {
  frmStatus->SetLinkAddress(state.Link);
  // Requests may come before the window is shown; their lines wait in the
  // queue until the message loop runs.
  frmStatus->FollowLog(log_);
}

void StatusFrontEnd::ShowStartLine(const std::string& line) {
  frmStatus->AddStartLine(forms::Utf8ToAnsi(line));
}

void StatusFrontEnd::LinkAddressChanged(const LinkAddress& link, const std::string& line) {
  frmStatus->PostLinkChange(link, forms::Utf8ToAnsi(line));
}

void StatusFrontEnd::ShowServingLine(const std::string& line) {
  // The same way as a change of the links, which any thread may hand over
  // to: the pane takes both on the window's thread in the order they came,
  // after the log's lines that were waiting (a new address's line before
  // the check made again for it).
  frmStatus->PostLinkChange(std::nullopt, forms::Utf8ToAnsi(line));
}

void StatusFrontEnd::RunUntilQuit(ServeState& state, bool serving) {
  // Also when the server could not start: the window stays open, without
  // serving, until the user closes it.
  if (serving) frmStatus->ShowTransfers(state.Transfers);
  ShowWindow(forms::Application.Handle(), SW_SHOWNOACTIVATE);
  frmStatus->Show();
  while (!forms::Application.Terminated()) {
    WaitMessage();
    forms::Application.ProcessMessages();
  }
  // Shutdown begins: connection threads drop their lines from now on, the
  // server's transfers are no longer read, and the window goes from the
  // screen while the server stops.
  frmStatus->StopLog();
  frmStatus->ShowTransfers(nullptr);
  ShowWindow(frmStatus->Handle(), SW_HIDE);
}

void StatusFrontEnd::Finish() {
  if (!frmStatus) return;
  frmStatus->Free();
  frmStatus = nullptr;
}

}  // namespace nubrik
