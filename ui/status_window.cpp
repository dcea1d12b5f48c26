#include "ui/status_window.h"

#include <shellapi.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/app_info.h"
#include "common/file_url.h"
#include "publication/key_rule.h"
#include "ui/texts.h"

namespace nubrik::ui {
namespace {

using forms::TControlLayout;

// The layout in 96-dpi client pixels: left, top, width, height, tab order.
struct StatusLayout {
  TControlLayout Label1{4, 4, 91, 12, -1};
  TControlLayout lbFileList{4, 20, 469, 133, 0};
  TControlLayout Label2{4, 160, 66, 12, -1};
  TControlLayout txtLog{4, 176, 469, 169, 1};
};
constexpr StatusLayout kLayout;

forms::TFormLayout FormLayout() {
  forms::TFormLayout layout;
  layout.Caption = AppTitle();
  layout.ClientWidth = 478;
  layout.ClientHeight = 350;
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

  Realize();
}

void TfrmStatus::FormCreate(forms::TObject*) {
  // The list shows nothing until the start-up hands over the publication.
  lbFileList->SetCount(0);
}

void TfrmStatus::FormDestroy(forms::TObject*) {
  StopLog();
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
    case WM_DROPFILES:
      FilesDropped(reinterpret_cast<HDROP>(wParam));
      result = 0;
      return true;
    case WM_CONTEXTMENU: {
      // The list passes a right click (or the menu key) on to its form.
      if (reinterpret_cast<HWND>(wParam) != lbFileList->Handle()) return false;
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (lParam == -1) {
        at = {0, 0};
        ClientToScreen(lbFileList->Handle(), &at);
      }
      popList->SetPopupComponent(lbFileList);
      popList->Popup(at.x, at.y);
      result = 0;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace nubrik::ui
