#include "app/posix/console_front_end.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <utility>

#include "app/console_settings.h"
#include "app/console_text.h"
#include "app/error_box_text.h"
#include "app/posix/qr_code.h"
#include "app/posix/status_line.h"
#include "app/serve_mode.h"
#include "common/access_log.h"
#include "common/app_info.h"
#include "reach/file_url.h"
#include "transfers/transfer_rates.h"

namespace nubrik {
namespace {

sigset_t QuitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Messages name files and arguments, which may hold control characters
// (a name with an escape sequence would retitle the terminal): escaped as in
// the log.
void WriteToStandardError(const std::string& text) {
  const std::string line = WithControlsEscaped(text) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t sent = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(bool showQrCodes) : showQrCodes_(showQrCodes) {}

ConsoleFrontEnd::~ConsoleFrontEnd() { Finish(); }

void ConsoleFrontEnd::ShowMessage(const std::string&, const std::string& text) {
  WriteToStandardError(text);
}

void ConsoleFrontEnd::ShowError(const std::string& message) {
  WriteToStandardError(ErrorBoxText(message));
}

Outcome ConsoleFrontEnd::RunSettings() {
  const bool person = ::isatty(STDIN_FILENO) == 1;
  return RunConsoleSettings(std::cin, person ? &std::cerr : nullptr, *this);
}

void ConsoleFrontEnd::SetCaption(const std::string& title) {
  // From here on SIGINT and SIGTERM end serving through RunUntilQuit, so
  // that the shutdown always runs (it removes the router's port mapping);
  // every thread made after this (the mapping's, the server's) inherits the
  // blocked set. A signal during the start-up is taken when it has ended.
  const sigset_t signals = QuitSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  writer_ = std::make_unique<LogWriter>(STDOUT_FILENO, TheAccessLog());
  writer_->Post(title);
}

void ConsoleFrontEnd::AddressesReady(const ServeState& state) {
  std::lock_guard<std::mutex> lock(linkLock_);
  files_ = &state.PublishedFiles;
  link_ = state.Link;
}

// The lines carry what a router reports, which anyone on the home network can
// set: escaped like every other text from outside.
void ConsoleFrontEnd::ShowStartLine(const std::string& line) {
  writer_->Post(WithControlsEscaped(line));
}

void ConsoleFrontEnd::LinkAddressChanged(const LinkAddress& link, const std::string& line) {
  std::lock_guard<std::mutex> lock(linkLock_);
  link_ = link;
  // The line and the list in one piece: no log line comes between them.
  if (listed_) {
    PostFileList(link_, {WithControlsEscaped(line)});
  } else {
    writer_->Post(WithControlsEscaped(line));
  }
}

void ConsoleFrontEnd::ShowServingLine(const std::string& line) {
  writer_->Post(WithControlsEscaped(line));
}

void ConsoleFrontEnd::PostFileList(const LinkAddress& link, std::vector<std::string> before) {
  // Both escaped as the log escapes a path. The address has its C0 controls
  // percent-encoded already, but a C1 control (U+0080..U+009F) stays raw
  // there, as every other non-ASCII character does, and "\xC2\x9B" is the
  // escape sequence's start to a terminal. "%C2%9B" is the same address to a
  // browser, which sends a name's non-ASCII bytes percent-encoded anyway, and
  // the server decodes it back.
  const auto name = [this](std::size_t i) { return WithControlsEscaped("./" + files_->Entry(i)); };
  const auto url = [this, &link](std::size_t i) {
    return WithControlsEscaped(MakeFileURL(link, files_->Entry(i)));
  };
  // In batches: a wake-up of the writer per batch rather than per line, and
  // the writer takes each batch while the next is made, so a list of 100,000
  // files is never held twice.
  constexpr std::size_t kBatch = 1024;
  std::vector<std::string> batch = std::move(before);
  for (std::size_t i = 0; i < files_->Count(); ++i) {
    batch.push_back(name(i) + " " + url(i));
    if (batch.size() == kBatch) writer_->PostAll(std::exchange(batch, {}));
  }
  writer_->PostAll(std::move(batch));
  if (!showQrCodes_) return;
  for (std::size_t i = 0; i < files_->Count(); ++i) {
    // The code carries the address as printed: the same address to a
    // browser, and a scanner that shows the text before opening it shows no
    // control character either (nor guesses an encoding for its bytes).
    const std::vector<std::string> code = QrCodeLines(url(i), writer_->OnTerminal());
    if (code.empty()) {
      ShowMessage(AppTitle(), name(i) + ": アドレスが長すぎてQRコードにできません");
      continue;
    }
    writer_->Post(name(i));
    for (const auto& line : code) writer_->Post(line);
  }
}

void ConsoleFrontEnd::RunUntilQuit(ServeState& state, bool serving) {
  if (!serving) return;
  // The list comes once the addresses work, and before any log line.
  {
    std::lock_guard<std::mutex> lock(linkLock_);
    PostFileList(link_);
    listed_ = true;
  }
  writer_->FollowLog();
  // On a terminal, the transfers under way in a line below the log.
  if (TransferList* transfers = state.Transfers) {
    writer_->ShowStatus([transfers, rates = TransferRates()](int columns) mutable {
      const std::vector<Transfer> list = transfers->Transfers();
      rates.Update(list, std::chrono::steady_clock::now());
      return StatusLineText(list, rates, columns);
    });
  }
  const sigset_t signals = QuitSignals();
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  // The server goes after this; the line goes with it.
  writer_->ShowStatus(nullptr);
}

void ConsoleFrontEnd::Finish() {
  if (writer_) writer_->Finish(std::chrono::milliseconds(500));
}

}  // namespace nubrik
