// The Linux console as the program's face. Serve mode prints the title, the
// port mapping's verdict, the published files with their addresses (and,
// when asked, each address as a QR code) and the access log on standard
// output and serves until SIGINT or SIGTERM; settings mode asks on the
// terminal (or reads answers from a pipe). Every message goes to standard error. There is
// no window, so no window position is read or written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/posix/log_writer.h"

namespace nubrik {

class ConsoleFrontEnd final : public FrontEnd {
 public:
  // `showQrCodes`: each address as a QR code after the file list.
  explicit ConsoleFrontEnd(bool showQrCodes = false);
  ~ConsoleFrontEnd() override;

  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& message) override;
  Outcome RunSettings() override;

  void SetCaption(const std::string& title) override;
  std::optional<WindowPosition> WindowPos() override { return std::nullopt; }
  void MoveWindow(const WindowPosition&) override {}
  void AcceptDroppedFiles(ServeState&) override {}
  void SetFileListCount(std::size_t) override {}
  void AddressesReady(const ServeState& state) override;
  // On standard output, after the title and before the file list.
  void ShowStartLine(const std::string& line) override;
  void ShowServingLine(const std::string& line) override;
  void RunUntilQuit(ServeState& state, bool serving) override;
  // Writes what the log still holds (briefly: a reader that does not read
  // cannot hold up the end) and stops the writer.
  void Finish() override;

 private:
  struct Row {
    std::string name;  // "./" and the key, its controls escaped
    std::string url;   // its address, escaped the same way
  };

  bool showQrCodes_;
  std::unique_ptr<LogWriter> writer_;
  // The published files with their addresses, shown once the server runs.
  std::vector<Row> rows_;
};

}  // namespace nubrik
