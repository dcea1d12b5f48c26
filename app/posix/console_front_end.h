// The Linux console as the program's face. Serve mode prints the title, the
// port mapping's verdict, the published files with their addresses (and,
// when asked, each address as a QR code) and the access log on standard
// output and serves until SIGINT or SIGTERM; settings mode asks on the
// terminal (or reads answers from a pipe). Every message goes to standard error. There is
// no window, so no window position is read or written.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/posix/log_writer.h"
#include "publication/publication.h"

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
  // The line, then the file list with the new addresses (once the first
  // list has been printed; before, that list takes them).
  void LinkAddressChanged(const LinkAddress& link, const std::string& line) override;
  void ShowServingLine(const std::string& line) override;
  void RunUntilQuit(ServeState& state, bool serving) override;
  // Writes what the log still holds (briefly: a reader that does not read
  // cannot hold up the end) and stops the writer.
  void Finish() override;

 private:
  // Posts the lines `before`, then the published files with their addresses
  // made from `link` (and their QR codes when asked for).
  void PostFileList(const LinkAddress& link, std::vector<std::string> before = {});

  bool showQrCodes_;
  std::unique_ptr<LogWriter> writer_;
  // The console never changes the list once serving has begun, so the
  // address watch's thread may read it too.
  const Publication* files_ = nullptr;
  // Guards link_ and listed_: the UI thread prints the first list, the
  // address watch's thread the later ones.
  std::mutex linkLock_;
  LinkAddress link_;
  bool listed_ = false;
};

}  // namespace nubrik
