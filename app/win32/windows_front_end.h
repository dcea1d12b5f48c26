// The Windows program's face for the shared start-up: the message boxes, the
// settings dialog and, in serve mode, the status window.
#pragma once

#include "app/front_end.h"

namespace nubrik {

class WindowsFrontEnd : public FrontEnd {
 public:
  // The shared sequence's own texts arrive in UTF-8; an error's message
  // comes from the system or our routines and is already in the ANSI code page.
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& message) override;

  Outcome RunSettings() override;

  // Serve mode waits for the status window; until it comes, nothing is
  // shown and the loop ends at once.
  void SetCaption(const std::string& title) override;
  std::optional<WindowPosition> WindowPos() override;
  void MoveWindow(const WindowPosition& position) override;
  void AcceptDroppedFiles(ServeState& state) override;
  void SetFileListCount(std::size_t count) override;
  void AddressesReady(const ServeState& state) override;
  void ShowStartLine(const std::string& line) override;
  void LinkAddressChanged(const LinkAddress& link, const std::string& line) override;
  void ShowServingLine(const std::string& line) override;
  void RunUntilQuit(ServeState& state, bool serving) override;
  // Settings mode's dialog is gone when its message loop ends.
  void Finish() override;
};

// Makes the application object ready: its window, icon and title.
void StartApplication();

}  // namespace nubrik
