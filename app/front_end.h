// What the shared start-up needs from the program's face: the Windows status
// window and settings dialog, or the Linux console. The start-up sequence is
// written once (program_entry, serve_mode) and calls these in its order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reach/link_address.h"
#include "settings/settings_file.h"

namespace nubrik {

struct ServeState;

// What the front end's command line asks of one run. The settings given
// here replace the loaded ones for this run only and are never saved.
struct RunRequest {
  // The paths to publish; none: the settings mode.
  std::vector<std::string> Paths;
  std::optional<std::string> GetIPURL;
  std::optional<std::uint16_t> Port;
  std::optional<bool> SubFolder;
  std::optional<bool> MakeIndex;
  // HOST[:PORT] for the links; the empty text sets the Address setting aside.
  std::optional<std::string> Address;
  // Connections one client address may hold at once; 0: no limit.
  std::optional<int> MaxConnectionsPerAddress;
  // Where the host in links comes from when no address is chosen.
  LinkHostSource HostSource = LinkHostSource::kEchoService;
  // Map the listening port on the home router, or not.
  std::optional<bool> PortMapping;
  // Speed limits in bytes per second (0: none).
  std::optional<std::uint64_t> MaxRate;
  std::optional<std::uint64_t> MaxRatePerAddress;
  // Links behind a token made for this run, whatever the Secret setting says.
  bool NewSecret = false;
  // The certificate and key for HTTPS, and whether HTTPS is on at all.
  std::optional<std::string> CertificateFile;
  std::optional<std::string> KeyFile;
  std::optional<bool> Https;
};

// How a run ended. The Windows program always ends with status 0; the
// console tells its caller (kFailed gives status 1).
enum class Outcome { kDone, kFailed };

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // The message dialog: `text` (possibly empty) under `caption`, one OK.
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
  // The standard error box, which shows `message` as ErrorBoxText makes it
  // (the front end applies it).
  virtual void ShowError(const std::string& message) = 0;

  // Settings mode: runs the settings dialog until OK (saved), Cancel or
  // close. kFailed only where a front end ends on a failed save.
  virtual Outcome RunSettings() = 0;

  // --- serve mode, in the order of the start-up ---

  // Step 1: the status window's caption, the application title.
  virtual void SetCaption(const std::string& title) = 0;
  // Step 2 and shutdown: the window's current position, or nothing where
  // there is no window (then no position is read or written).
  virtual std::optional<WindowPosition> WindowPos() = 0;
  virtual void MoveWindow(const WindowPosition& position) = 0;
  // Step 3: files dropped from the shell are taken from now on.
  virtual void AcceptDroppedFiles(ServeState& state) = 0;
  // Step 7 (and after every change of the list): the list's row count.
  virtual void SetFileListCount(std::size_t count) = 0;
  // After step 12: the address in links is known (with the port mapped on
  // the router, and the mapping's verdict in the state when one was asked
  // for) and the server has started or failed to, so addresses can be
  // shown; access-log lines may be waiting already.
  virtual void AddressesReady(const ServeState& state) = 0;
  // A line of what the start-up found out about the links (whether they
  // work from outside), once serving has begun and before the message loop:
  // the console prints it after the title, before the file list; the status
  // window puts it at the top of its log pane, before any request's line.
  // Lines come in the order of these calls.
  virtual void ShowStartLine(const std::string& line) = 0;
  // While serving, the external address in links changed (the router or
  // the echo service saw a new one): links use `link` from now on, and
  // `line` says so. The console prints the line and the file list again; the
  // status window puts the line in its log pane and copies the new
  // addresses. Called on the address watch's thread, not the UI thread: the
  // front end takes a copy and hands it to its own.
  virtual void LinkAddressChanged(const LinkAddress& link, const std::string& line) = 0;
  // A line about the links that comes while serving (the port mapping was
  // lost, or made again; the check from outside, made again for a new
  // address), from the port-mapping thread or the address watch's at any
  // time: it joins the access log's lines (the console's standard output,
  // the status window's log pane) in the order they come.
  virtual void ShowServingLine(const std::string& line) = 0;
  // The message loop: returns when the user or the system ends serving.
  // `serving` is false when the server could not start. While it runs, the
  // front end may show the transfers (state.Transfers), which the server
  // keeps; it lets go of them before it returns.
  virtual void RunUntilQuit(ServeState& state, bool serving) = 0;

  // The run is over, in either mode: the front end lets go of its windows
  // (or writes out what its log still holds). Called while the
  // single-instance guard is still held, so that a new copy can start only
  // once this one has gone.
  virtual void Finish() = 0;
};

}  // namespace nubrik
