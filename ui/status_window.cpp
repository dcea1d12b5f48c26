#include "ui/status_window.h"

#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/app_info.h"
#include "forms/application.h"
#include "publication/key_rule.h"
#include "reach/file_url.h"
#include "transfers/transfer_text.h"
#include "ui/texts.h"

namespace nubrik::ui {
namespace {

using forms::TControlLayout;

// The layout in 96-dpi client pixels: left, top, width, height, tab order.
// The transfers sit between the files they come from and the log.
struct StatusLayout {
  TControlLayout Label1{4, 4, 91, 12, -1};
  TControlLayout lbFileList{4, 20, 469, 133, 0};
  TControlLayout Label3{4, 160, 54, 12, -1};
  TControlLayout lvTransfers{4, 176, 469, 105, 1};
  TControlLayout Label2{4, 288, 66, 12, -1};
  TControlLayout txtLog{4, 304, 469, 169, 2};
};
constexpr StatusLayout kLayout;

// How often the transfers list is read while the window is on the screen.
constexpr std::uint32_t kTransfersRefreshMs = 1000;

// The transfers list's columns; their widths fill the list beside its
// scroll bar.
std::vector<forms::TListColumn> TransferColumns() {
  return {
      {Ansi(texts::kAddressColumn), 90, false}, {Ansi(texts::kFileColumn), 82, false},
      {Ansi(texts::kSentColumn), 116, true},    {Ansi(texts::kPercentColumn), 36, true},
      {Ansi(texts::kSpeedColumn), 64, true},    {Ansi(texts::kTimeLeftColumn), 60, true},
  };
}

enum TransferColumn { kAddress, kFile, kSent, kPercent, kSpeed, kTimeLeft };

forms::TFormLayout FormLayout() {
  forms::TFormLayout layout;
  layout.Caption = AppTitle();
  layout.ClientWidth = 478;
  layout.ClientHeight = 478;
  layout.Left = 204;
  layout.Top = 128;
  layout.BorderStyle = forms::TFormBorderStyle::bsSingle;
  layout.BorderIcons = forms::biSystemMenu | forms::biMinimize;
  layout.Position = forms::TPosition::poDesigned;
  return layout;
}

}  // namespace

TfrmStatus* frmStatus = nullptr;

void SetClipboardText(HWND owner, const std::string& text) {
  if (!OpenClipboard(owner)) throw std::runtime_error(Ansi(texts::kCannotOpenClipboard));
  EmptyClipboard();
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
    char* bytes = static_cast<char*>(GlobalLock(memory));
    std::memcpy(bytes, text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    // The clipboard owns the memory once it has taken it.
    if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

TfrmStatus::TfrmStatus(forms::TComponent* AOwner) : forms::TForm(AOwner, FormLayout()) {
  using namespace forms;
  Label1 = new TLabel(this, kLayout.Label1, Ansi(texts::kPublishedFilesLabel));
  lbFileList = new TListBox(this, kLayout.lbFileList);
  lbFileList->ItemHeight = 16;
  Label3 = new TLabel(this, kLayout.Label3, Ansi(texts::kTransfersLabel));
  lvTransfers = new TListView(this, kLayout.lvTransfers);
  lvTransfers->Columns = TransferColumns();
  Label2 = new TLabel(this, kLayout.Label2, Ansi(texts::kAccessLogLabel));
  txtLog = new TMemo(this, kLayout.txtLog);
  txtLog->ReadOnly = true;
  txtLog->WordWrap = true;
  txtLog->VerticalScrollBar = true;
  popList = new TPopupMenu(this);
  miCopyAddr = new TMenuItem(this);
  miCopyAddr->Caption = Ansi(texts::kCopyAddrItem);
  miCopyAllAddr = new TMenuItem(this);
  miCopyAllAddr->Caption = Ansi(texts::kCopyAllAddrItem);
  popList->Add(miCopyAddr);
  popList->Add(miCopyAllAddr);
  popTransfers = new TPopupMenu(this);
  miCutTransfer = new TMenuItem(this);
  miCutTransfer->Caption = Ansi(texts::kCutTransferItem);
  popTransfers->Add(miCutTransfer);
  // Runs only while there are transfers to read and the window is shown.
  tmTransfers = new TTimer(this);
  tmTransfers->SetEnabled(false);
  tmTransfers->SetInterval(kTransfersRefreshMs);
  // Default settings: hidden, no icon; nothing here uses it.
  TrayIcon1 = new trayicon::TTrayIcon(this);

  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnDestroy = [this](TObject* sender) { FormDestroy(sender); };
  lbFileList->OnData = [this](TObject* sender, int index, std::string& data) {
    lbFileListData(sender, index, data);
  };
  lbFileList->OnKeyDown = [this](TObject* sender, WORD& key, TShiftState shift) {
    lbFileListKeyDown(sender, key, shift);
  };
  popList->OnPopup = [this](TObject* sender) { popListPopup(sender); };
  miCopyAddr->OnClick = [this](TObject* sender) { miCopyAddrClick(sender); };
  miCopyAllAddr->OnClick = [this](TObject* sender) { miCopyAllAddrClick(sender); };
  lvTransfers->OnData = [this](TObject* sender, int item, int column, std::string& data) {
    lvTransfersData(sender, item, column, data);
  };
  popTransfers->OnPopup = [this](TObject* sender) { popTransfersPopup(sender); };
  miCutTransfer->OnClick = [this](TObject* sender) { miCutTransferClick(sender); };
  tmTransfers->SetOnTimer([this](TObject* sender) { tmTransfersTimer(sender); });

  Realize();
}

void TfrmStatus::FormCreate(forms::TObject*) {
  // The list shows nothing until the start-up hands over the publication.
  lbFileList->SetCount(0);
}

void TfrmStatus::FormDestroy(forms::TObject*) {
  StopLog();
  ShowTransfers(nullptr);
  publishedFiles_ = nullptr;
}

void TfrmStatus::ServeWith(Publication* publishedFiles) {
  publishedFiles_ = publishedFiles;
  // The shell delivers drops from now on.
  DragAcceptFiles(Handle(), TRUE);
}

void TfrmStatus::lbFileListData(forms::TObject*, int Index, std::string& Data) {
  if (!publishedFiles_ || Index < 0 || static_cast<std::size_t>(Index) >= publishedFiles_->Count())
    return;
  Data =
      "./" + UrlFormOf(publishedFiles_->Entry(static_cast<std::size_t>(Index)), NativePathStyle());
}

void TfrmStatus::lbFileListKeyDown(forms::TObject*, WORD& Key, forms::TShiftState) {
  // Modifiers are not looked at: Shift+Delete and Ctrl+Delete remove too.
  if (Key != VK_DELETE || !publishedFiles_) return;
  const int selected = lbFileList->ItemIndex();
  if (selected < 0) return;
  publishedFiles_->RemoveEntry(static_cast<std::size_t>(selected));
  FileListChanged();
}

void TfrmStatus::popListPopup(forms::TObject*) {
  miCopyAddr->Enabled = lbFileList->ItemIndex() >= 0;
  miCopyAllAddr->Enabled = true;
}

void TfrmStatus::miCopyAddrClick(forms::TObject*) {
  const int selected = lbFileList->ItemIndex();
  if (!publishedFiles_ || selected < 0) return;
  SetClipboardText(Handle(),
                   MakeFileURL(Link, publishedFiles_->Entry(static_cast<std::size_t>(selected))));
}

void TfrmStatus::miCopyAllAddrClick(forms::TObject*) {
  std::vector<std::string> keys;
  if (publishedFiles_) {
    for (std::size_t i = 0; i < publishedFiles_->Count(); ++i) {
      keys.push_back(publishedFiles_->Entry(i));
    }
  }
  SetClipboardText(Handle(), MakeAllFileURLs(Link, keys));
}

void TfrmStatus::FilesDropped(HDROP drop) {
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length first: a path that does not fit would arrive cut short and
    // could name a file or folder the user never dropped.
    const UINT length = DragQueryFileA(drop, i, nullptr, 0);
    if (length == 0 || length > kMaxDroppedPath) continue;
    char path[MAX_PATH] = {};
    if (DragQueryFileA(drop, i, path, sizeof path) != length) continue;
    if (publishedFiles_) publishedFiles_->AddPath(std::string(path, length));
  }
  DragFinish(drop);
  FileListChanged();
}

void TfrmStatus::FileListChanged() {
  if (!publishedFiles_) return;
  lbFileList->SetCount(static_cast<int>(publishedFiles_->Count()));
  lbFileList->Repaint();
  RebuildIndex();
}

void TfrmStatus::RebuildIndex() { publishedFiles_->RebuildIndex(); }

void TfrmStatus::ShowTransfers(TransferList* transfers) {
  transfers_ = transfers;
  if (!transfers_) {
    transferRows_.clear();
    lvTransfers->SetCount(0);
  }
  UpdateRefreshing(Visible() && !IsIconic(forms::Application.Handle()));
}

void TfrmStatus::UpdateRefreshing(bool shown) {
  const bool refreshing = transfers_ != nullptr && shown;
  if (refreshing == tmTransfers->Enabled()) return;
  tmTransfers->SetEnabled(refreshing);
  // Back on the screen: what it shows is a second old at most.
  if (refreshing) RefreshTransfers();
}

void TfrmStatus::tmTransfersTimer(forms::TObject*) { RefreshTransfers(); }

std::uint64_t TfrmStatus::SelectedTransferId() const {
  const int selected = lvTransfers->ItemIndex();
  if (selected < 0 || static_cast<std::size_t>(selected) >= transferRows_.size()) return 0;
  return transferRows_[static_cast<std::size_t>(selected)].Id;
}

void TfrmStatus::RefreshTransfers() {
  if (!transfers_) return;
  const std::uint64_t selected = SelectedTransferId();
  transferRows_ = transfers_->Transfers();
  rates_.Update(transferRows_, std::chrono::steady_clock::now());
  lvTransfers->SetCount(static_cast<int>(transferRows_.size()));
  // Rows come and go; the selection follows its transfer.
  int row = -1;
  for (std::size_t i = 0; i < transferRows_.size() && selected != 0; ++i) {
    if (transferRows_[i].Id == selected) row = static_cast<int>(i);
  }
  if (row != lvTransfers->ItemIndex()) lvTransfers->SetItemIndex(row);
  lvTransfers->Repaint();
}

void TfrmStatus::lvTransfersData(forms::TObject*, int Item, int Column, std::string& Data) {
  if (Item < 0 || static_cast<std::size_t>(Item) >= transferRows_.size()) return;
  const Transfer& transfer = transferRows_[static_cast<std::size_t>(Item)];
  switch (Column) {
    case kAddress:
      Data = transfer.PeerAddress;
      break;
    case kFile:
      Data = "./" + UrlFormOf(transfer.Key, NativePathStyle());
      break;
    case kSent:
      Data = FormatSize(transfer.Sent) + " / " + FormatSize(transfer.Length);
      break;
    case kPercent:
      Data = FormatPercent(transfer.Sent, transfer.Length);
      break;
    case kSpeed:
      Data = FormatRate(rates_.RateOf(transfer));
      break;
    case kTimeLeft:
      if (transfer.End == TransferEnd::kWhole) {
        Data = Ansi(texts::kTransferWhole);
      } else if (transfer.End == TransferEnd::kCut) {
        Data = Ansi(texts::kTransferCut);
      } else if (std::optional<std::uint64_t> left = rates_.SecondsLeft(transfer)) {
        Data = FormatDuration(*left);
      }
      break;
    default:
      break;
  }
}

void TfrmStatus::popTransfersPopup(forms::TObject*) {
  menuTransferId_ = 0;
  const int selected = lvTransfers->ItemIndex();
  if (selected >= 0 && static_cast<std::size_t>(selected) < transferRows_.size() &&
      transferRows_[static_cast<std::size_t>(selected)].End == TransferEnd::kRunning) {
    menuTransferId_ = transferRows_[static_cast<std::size_t>(selected)].Id;
  }
  miCutTransfer->Enabled = menuTransferId_ != 0;
}

void TfrmStatus::miCutTransferClick(forms::TObject*) {
  if (!transfers_ || menuTransferId_ == 0) return;
  transfers_->Cut(menuTransferId_);
  menuTransferId_ = 0;
  // Shown as cut at once, not a second later.
  RefreshTransfers();
}

void TfrmStatus::FollowLog(AccessLog& log) {
  log_ = &log;
  HWND window = Handle();
  log.SetWakeUp([window] { PostMessageA(window, kLogLinesWaiting, 0, 0); });
  // Lines handed over before the wake-up was in place find no message.
  PostMessageA(window, kLogLinesWaiting, 0, 0);
}

void TfrmStatus::StopLog() {
  if (!log_) return;
  log_->SetWakeUp(nullptr);
  log_->Close();
  log_ = nullptr;
}

void TfrmStatus::AddStartLine(const std::string& line) {
  // The pane holds a few lines at this time, so it is rewritten whole.
  const std::string text = txtLog->Text();
  std::size_t at = 0;
  for (std::size_t i = 0; i < startLines_ && at < text.size(); ++i) {
    const std::size_t end = text.find("\r\n", at);
    at = end == std::string::npos ? text.size() : end + 2;
  }
  std::string head = text.substr(0, at);
  std::string tail = text.substr(at);
  if (!head.empty() && !head.ends_with("\r\n")) head += "\r\n";
  if (!tail.empty()) tail = "\r\n" + tail;
  txtLog->SetText(head + line + tail);
  ++startLines_;
}

void TfrmStatus::PostLinkChange(std::optional<LinkAddress> link, std::string line) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(linkChangesLock_);
    wake = linkChanges_.empty();
    linkChanges_.push_back({std::move(link), std::move(line)});
  }
  if (wake) PostMessageA(Handle(), kLinkChangesWaiting, 0, 0);
}

void TfrmStatus::TakeLinkChanges() {
  std::vector<LinkChange> changes;
  {
    std::lock_guard<std::mutex> lock(linkChangesLock_);
    changes.swap(linkChanges_);
  }
  // Log lines that came first are in the pane first.
  AppendWaitingLines();
  for (const LinkChange& change : changes) {
    if (change.link) Link = *change.link;
    txtLog->AppendLine(change.line);
  }
}

void TfrmStatus::AppendWaitingLines() {
  if (!log_) return;
  std::vector<std::string> lines = log_->Drain();
  if (lines.empty()) return;
  // One edit for the whole batch: a busy server hands over lines faster
  // than the pane could take them one by one.
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  txtLog->AppendLine(text);
}

bool TfrmStatus::WindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case kLogLinesWaiting:
      AppendWaitingLines();
      result = 0;
      return true;
    case kLinkChangesWaiting:
      TakeLinkChanges();
      result = 0;
      return true;
    case WM_DROPFILES:
      FilesDropped(reinterpret_cast<HDROP>(wParam));
      result = 0;
      return true;
    case WM_CONTEXTMENU: {
      // The lists pass a right click (or the menu key) on to their form.
      const HWND from = reinterpret_cast<HWND>(wParam);
      if (from == lbFileList->Handle()) {
        ShowContextMenu(popList, lbFileList, lParam);
      } else if (from == lvTransfers->Handle()) {
        ShowContextMenu(popTransfers, lvTransfers, lParam);
      } else {
        return false;
      }
      result = 0;
      return true;
    }
    case WM_SHOWWINDOW:
      // Also when minimizing hides the window with the application's other
      // windows: nothing is read while it is off the screen.
      UpdateRefreshing(wParam != FALSE);
      return false;
    default:
      return false;
  }
}

void TfrmStatus::ShowContextMenu(forms::TPopupMenu* menu, forms::TControl* control, LPARAM lParam) {
  POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  if (lParam == -1) {
    at = {0, 0};
    ClientToScreen(control->Handle(), &at);
  }
  menu->SetPopupComponent(control);
  menu->Popup(at.x, at.y);
}

}  // namespace nubrik::ui
