// UStatus: the status window, the main window in serve mode. It shows the
// published files, the transfers under way and the access log, copies the
// files' addresses to the clipboard, takes more files dropped from the shell,
// withdraws one with the Delete key and cuts a transfer from its menu.
//
// The serve-mode start-up and shutdown that frame its life are the shared
// sequence (app/serve_mode), which drives this window through the Windows
// front end: it hands the window the publication state (ServeWith) once the
// list exists, the external address once it is known, and the access log
// (FollowLog) just before the server starts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/access_log.h"
#include "forms/form.h"
#include "forms/list_view.h"
#include "forms/popup_menu.h"
#include "forms/std_controls.h"
#include "forms/timer.h"
#include "publication/publication.h"
#include "reach/link_address.h"
#include "transfers/transfer_list.h"
#include "transfers/transfer_rates.h"
#include "trayicon/tray_icon.h"

namespace nubrik::ui {

// The message that tells the window that log lines wait in its queue.
inline constexpr UINT kLogLinesWaiting = WM_APP + 1;
// The message that tells the window that changes of the links wait.
inline constexpr UINT kLinkChangesWaiting = WM_APP + 2;

// The longest dropped path taken, in bytes: the ANSI file functions cannot
// open a longer one, and a path cut to fit could name another file.
inline constexpr UINT kMaxDroppedPath = MAX_PATH - 1;

class TfrmStatus : public forms::TForm {
 public:
  explicit TfrmStatus(forms::TComponent* AOwner);

  forms::TLabel* Label1;
  forms::TListBox* lbFileList;
  forms::TLabel* Label3;
  forms::TListView* lvTransfers;
  forms::TLabel* Label2;
  forms::TMemo* txtLog;
  forms::TPopupMenu* popList;
  forms::TMenuItem* miCopyAddr;
  forms::TMenuItem* miCopyAllAddr;
  forms::TPopupMenu* popTransfers;
  forms::TMenuItem* miCutTransfer;
  forms::TTimer* tmTransfers;
  trayicon::TTrayIcon* TrayIcon1;

  void FormCreate(forms::TObject* Sender);
  void FormDestroy(forms::TObject* Sender);
  void lbFileListData(forms::TObject* Sender, int Index, std::string& Data);
  void lbFileListKeyDown(forms::TObject* Sender, WORD& Key, forms::TShiftState Shift);
  void popListPopup(forms::TObject* Sender);
  void miCopyAddrClick(forms::TObject* Sender);
  void miCopyAllAddrClick(forms::TObject* Sender);
  // WM_DROPFILES: publishes the dropped paths, then finishes the drop.
  void FilesDropped(HDROP drop);
  void lvTransfersData(forms::TObject* Sender, int Item, int Column, std::string& Data);
  void popTransfersPopup(forms::TObject* Sender);
  void miCutTransferClick(forms::TObject* Sender);
  void tmTransfersTimer(forms::TObject* Sender);

  // The list the window shows and changes (not owned; it outlives the
  // window's use of it), and the host, port and secret the copied addresses
  // use.
  void ServeWith(Publication* publishedFiles);
  void SetLinkAddress(const LinkAddress& address) { Link = address; }
  Publication* PublishedFiles() const { return publishedFiles_; }
  // Read and written on the window's thread only.
  LinkAddress Link;
  // From any thread: a new address for links (when `link` is given) and a
  // line (ANSI) for the log pane, taken on the window's thread in the order
  // they came.
  void PostLinkChange(std::optional<LinkAddress> link, std::string line);

  // Takes the lines handed to `log` from now on into txtLog. The handing-over
  // threads only post a message when the queue was empty, so they never wait
  // for this thread and the message queue never fills with log messages.
  void FollowLog(AccessLog& log);
  // Shutdown has begun: lines still to come are dropped.
  void StopLog();
  // A line (ANSI) of what the start-up found out about the links: above
  // every access-log line, below the start lines before it, whenever the
  // log's lines came.
  void AddStartLine(const std::string& line);

  // The transfers the list shows (not owned; the server keeps them): read
  // once a second while the window is on the screen, never while it is
  // minimized or hidden. nullptr: no more reading (before the server goes).
  void ShowTransfers(TransferList* transfers);
  // Reads the transfers now and shows them; the selection stays on its
  // transfer while that is listed.
  void RefreshTransfers();
  // The transfers as last read, one per row.
  const std::vector<Transfer>& TransferRows() const { return transferRows_; }

 protected:
  bool WindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // The list changed: new count, repaint, a new index page.
  void FileListChanged();
  virtual void RebuildIndex();

 private:
  void AppendWaitingLines();
  void TakeLinkChanges();
  // The timer runs only while there is something to read and the window is
  // `shown`; it reads at once when it starts.
  void UpdateRefreshing(bool shown);
  // The id of the selected row's transfer; 0: none.
  std::uint64_t SelectedTransferId() const;
  void ShowContextMenu(forms::TPopupMenu* menu, forms::TControl* control, LPARAM lParam);

  Publication* publishedFiles_ = nullptr;
  AccessLog* log_ = nullptr;
  TransferList* transfers_ = nullptr;
  std::vector<Transfer> transferRows_;
  TransferRates rates_;
  // The transfer the menu was opened for: the rows may change while it is open.
  std::uint64_t menuTransferId_ = 0;
  std::size_t startLines_ = 0;
  struct LinkChange {
    std::optional<LinkAddress> link;
    std::string line;
  };
  std::mutex linkChangesLock_;
  std::vector<LinkChange> linkChanges_;
};

extern TfrmStatus* frmStatus;

// Replaces the clipboard's contents with `text` as plain text; throws
// std::runtime_error with "クリップボードを開くことができません" when another
// window holds the clipboard.
void SetClipboardText(HWND owner, const std::string& text);

}  // namespace nubrik::ui
