// The Windows program's face in serve mode: the shared start-up drives the
// status window through these calls. The window is made (hidden) when the
// start-up sets its caption, shown when serving begins, and released after
// the shutdown (Finish), so the shutdown can still read its position, also
// when the start-up failed and the window was never shown; the program still
// holds its single-instance guard then.
#pragma once

#include "app/win32/windows_front_end.h"
#include "common/access_log.h"

namespace nubrik {

class StatusFrontEnd : public WindowsFrontEnd {
 public:
  // `log` is the log the request handler hands its lines to.
  explicit StatusFrontEnd(AccessLog& log = TheAccessLog());
  ~StatusFrontEnd() override;

  void SetCaption(const std::string& title) override;
  std::optional<WindowPosition> WindowPos() override;
  void MoveWindow(const WindowPosition& position) override;
  void AcceptDroppedFiles(ServeState& state) override;
  void SetFileListCount(std::size_t count) override;
  void AddressesReady(const ServeState& state) override;
  void ShowStartLine(const std::string& line) override;
  // Both from any thread (the address watch's, the port mapping's): handed
  // to the window's thread.
  void LinkAddressChanged(const LinkAddress& link, const std::string& line) override;
  void ShowServingLine(const std::string& line) override;
  void RunUntilQuit(ServeState& state, bool serving) override;
  // Releases the window (its FormDestroy runs, and its tray icon goes with
  // it); the shared sequence has ended, so nothing asks for it again.
  void Finish() override;

 private:
  AccessLog& log_;
};

}  // namespace nubrik
