#include "trayicon/tray_icon.h"

#include <algorithm>
#include <cstring>

#include "forms/application.h"
#include "trayicon/tray_icon_strings.h"
#include "trayicon/tray_shell.h"

namespace nubrik::trayicon {

const UINT TaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");

namespace {

constexpr DWORD kRecordSize = sizeof(NotifyIconData);
constexpr UINT kDefaultBalloonTimeout = 3000;
constexpr std::uint32_t kDefaultAnimateInterval = 1000;

// The first `capacity - 1` bytes of `text` (fewer if it ends sooner), then a
// terminating zero; longer text is cut without notice.
template <std::size_t capacity>
void PutText(CHAR (&field)[capacity], const std::string& text) {
  std::size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// Messages live in the program's string table, so they are read in the
// ANSI code page in force when they are raised.
std::string ResourceString(UINT id) {
  char text[512];
  int length = LoadStringA(GetModuleHandleA(nullptr), id, text, sizeof text);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

TCustomTrayIcon::TCustomTrayIcon(forms::TComponent* AOwner) : forms::TComponent(AOwner) {
  animate_ = false;
  balloonFlags_ = bfNone;
  SetBalloonTimeout(kDefaultBalloonTimeout);

  icon_ = std::make_unique<forms::TIcon>();
  ShownIcon = std::make_unique<forms::TIcon>();

  FrameTimer.reset(new forms::TTimer(nullptr));
  iconIndex_ = 0;
  visible_ = false;
  ClickPending = false;

  FrameTimer->SetEnabled(false);
  FrameTimer->SetOnTimer([this](forms::TObject* Sender) { AdvanceFrame(Sender); });
  FrameTimer->SetInterval(kDefaultAnimateInterval);

  if (Designing()) return;
  NotifyRecord = NotifyIconData{};
  NotifyRecord.cbSize = kRecordSize;
  window_ = std::make_unique<forms::UtilityWindow>(
      [this](forms::TMessage& Message) { HandleWindowMessage(Message); });
  NotifyRecord.hWnd = window_->Handle();
  // The window handle doubles as the identifier, so every instance has one
  // of its own.
  NotifyRecord.uID = static_cast<UINT>(reinterpret_cast<UINT_PTR>(window_->Handle()));
  NotifyRecord.uTimeout = kDefaultBalloonTimeout;
  NotifyRecord.hIcon = ShownIcon->Handle();
  NotifyRecord.uFlags = NIF_MESSAGE | NIF_ICON;
  NotifyRecord.uCallbackMessage = IconCallbackMessage;
  // Until Hint is written the tooltip is the application title, while Hint
  // itself reads empty.
  const std::string& title = forms::Application.Title();
  PutText(NotifyRecord.szTip, title);
  if (!title.empty()) NotifyRecord.uFlags |= NIF_TIP;
  RefreshIcon();
}

TCustomTrayIcon::~TCustomTrayIcon() {
  // Also when the icon was never shown: the shell refuses, and that is fine.
  if (!Designing()) SendToShell(NIM_DELETE);
  ShownIcon.reset();
  icon_.reset();
  FrameTimer.reset();
  window_.reset();
}

bool TCustomTrayIcon::SendToShell(DWORD command) {
  return CurrentTrayShell().NotifyIcon(command, NotifyRecord);
}

void TCustomTrayIcon::RefreshIcon() {
  if (Designing()) return;
  NotifyRecord.hIcon = ShownIcon->Handle();
  if (visible_) SendToShell(NIM_MODIFY);
}

void TCustomTrayIcon::RestoreStaticIcon() {
  if (!icon_->Empty()) {
    ShownIcon->Assign(icon_.get());
  } else {
    ShownIcon->AssignHandle(forms::Application.Icon());
  }
  RefreshIcon();
}

forms::TShiftState TCustomTrayIcon::CurrentShiftState() {
  TrayShell& shell = CurrentTrayShell();
  forms::TShiftState shift = 0;
  if (shell.KeyState(VK_SHIFT) < 0) shift |= forms::ssShift;
  if (shell.KeyState(VK_CONTROL) < 0) shift |= forms::ssCtrl;
  if (shell.KeyState(VK_MENU) < 0) shift |= forms::ssAlt;
  return shift;
}

void TCustomTrayIcon::SetVisible(bool value) {
  if (value == visible_) return;
  // Stored first: showing, RestoreStaticIcon already sends a modify request
  // ahead of the add, which the shell refuses.
  visible_ = value;
  if (!animate_ || ShownIcon->Empty()) RestoreStaticIcon();
  if (Designing()) return;
  if (value) {
    if (!SendToShell(NIM_ADD)) throw EOutOfResources(ResourceString(IDS_TRAYICON_CANNOT_CREATE));
  } else if (!Loading()) {
    if (!SendToShell(NIM_DELETE)) {
      throw EOutOfResources(ResourceString(IDS_TRAYICON_CANNOT_DELETE));
    }
  }
  if (animate_) FrameTimer->SetEnabled(value);
}

void TCustomTrayIcon::SetIconIndex(int value) {
  if (value == iconIndex_) return;
  iconIndex_ = value;
  if (Designing()) return;
  // Not checked against the list's size: an index past it shows no image.
  if (icons_) icons_->GetIcon(value, *ShownIcon);
  RefreshIcon();
}

void TCustomTrayIcon::SetHint(const std::string& value) {
  if (value == hint_) return;
  hint_ = value;
  PutText(NotifyRecord.szTip, value);
  if (!value.empty()) {
    NotifyRecord.uFlags |= NIF_TIP;
  } else {
    NotifyRecord.uFlags &= ~static_cast<UINT>(NIF_TIP);
  }
  RefreshIcon();
}

// The balloon writers send even while the icon is hidden (the shell refuses
// then), and they do not add NIF_INFO: the change shows only while an earlier
// DisplayBalloon's NIF_INFO is still in the record.
void TCustomTrayIcon::SetBalloonHint(const std::string& value) {
  if (value == balloonHint_) return;
  balloonHint_ = value;
  PutText(NotifyRecord.szInfo, value);
  SendToShell(NIM_MODIFY);
}

void TCustomTrayIcon::SetBalloonTitle(const std::string& value) {
  if (value == balloonTitle_) return;
  balloonTitle_ = value;
  PutText(NotifyRecord.szInfoTitle, value);
  SendToShell(NIM_MODIFY);
}

void TCustomTrayIcon::DisplayBalloon() {
  // NIF_INFO stays until the shell reports the balloon gone, so a balloon
  // asked for while hidden comes with the next add request.
  NotifyRecord.uFlags |= NIF_INFO;
  NotifyRecord.dwInfoFlags = balloonFlags_;
  SendToShell(NIM_MODIFY);
}

void TCustomTrayIcon::SetIcon(const forms::TIcon* value) {
  icon_->Assign(value);
  ShownIcon->Assign(value);
  RefreshIcon();
}

void TCustomTrayIcon::SetIcons(forms::TImageList* value) {
  if (value == icons_) return;
  icons_ = value;
  if (Designing()) return;
  if (icons_) {
    icons_->GetIcon(iconIndex_, *ShownIcon);
  } else {
    RestoreStaticIcon();
  }
  RefreshIcon();
}

void TCustomTrayIcon::SetAnimate(bool value) {
  if (value == animate_) return;
  animate_ = value;
  if (Designing()) return;
  if (icons_ && icons_->Count() > 0 && visible_) FrameTimer->SetEnabled(value);
  // The frame on display becomes the static icon; nothing is sent.
  if (!value && !ShownIcon->Empty()) icon_->Assign(ShownIcon.get());
}

void TCustomTrayIcon::AdvanceFrame(forms::TObject*) {
  if (onAnimate_) onAnimate_(this);
  if (icons_ && iconIndex_ < icons_->Count() - 1) {
    SetIconIndex(iconIndex_ + 1);
  } else {
    SetIconIndex(0);
  }
  RefreshIcon();
}

void TCustomTrayIcon::HandleWindowMessage(forms::TMessage& Message) {
  switch (Message.Msg) {
    case WM_QUERYENDSESSION:
      Message.Result = 1;
      return;
    case WM_ENDSESSION:
      // The icon leaves with the session; Visible keeps its value.
      if (Message.WParam != 0) SendToShell(NIM_DELETE);
      return;
    case IconCallbackMessage:
      HandleIconNotification(Message.LParam);
      return;
    default:
      break;
  }
  if (TaskbarCreatedMessage != 0 && Message.Msg == TaskbarCreatedMessage) {
    // The shell restarted and lost its icons.
    if (visible_) SendToShell(NIM_ADD);
  }
}

void TCustomTrayIcon::HandleIconNotification(LPARAM notification) {
  const POINT cursor = CurrentTrayShell().CursorPos();
  const int X = cursor.x;
  const int Y = cursor.y;
  switch (notification) {
    case WM_MOUSEMOVE:
      if (onMouseMove_) onMouseMove_(this, CurrentShiftState(), X, Y);
      break;
    case WM_LBUTTONDOWN:
      if (onMouseDown_)
        onMouseDown_(this, forms::mbLeft, CurrentShiftState() | forms::ssLeft, X, Y);
      ClickPending = true;
      break;
    case WM_LBUTTONUP:
      if (ClickPending && onClick_) {
        onClick_(this);
        ClickPending = false;
      }
      if (onMouseUp_) onMouseUp_(this, forms::mbLeft, CurrentShiftState() | forms::ssLeft, X, Y);
      break;
    case WM_RBUTTONDOWN:
      if (onMouseDown_) {
        onMouseDown_(this, forms::mbRight, CurrentShiftState() | forms::ssRight, X, Y);
      }
      break;
    case WM_RBUTTONUP:
      if (onMouseUp_) onMouseUp_(this, forms::mbRight, CurrentShiftState() | forms::ssRight, X, Y);
      if (popupMenu_) PopupAt(cursor);
      break;
    case WM_MBUTTONDOWN:
      if (onMouseDown_) {
        onMouseDown_(this, forms::mbMiddle, CurrentShiftState() | forms::ssMiddle, X, Y);
      }
      break;
    case WM_MBUTTONUP:
      if (onMouseUp_) {
        onMouseUp_(this, forms::mbMiddle, CurrentShiftState() | forms::ssMiddle, X, Y);
      }
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      if (onDblClick_) onDblClick_(this);
      break;
    case WM_USER + 3:  // balloon hidden
    case WM_USER + 4:  // balloon timed out
      NotifyRecord.uFlags &= ~static_cast<UINT>(NIF_INFO);
      break;
    default:
      break;
  }
}

void TCustomTrayIcon::PopupAt(POINT cursor) {
  // The menu closes when the user clicks elsewhere only if the application is
  // in front when it opens.
  SetForegroundWindow(forms::Application.Handle());
  forms::Application.ProcessMessages();
  // The messages just handled may have detached the menu.
  if (!popupMenu_) return;
  popupMenu_->SetAutoPopup(false);
  popupMenu_->SetPopupComponent(Owner());
  popupMenu_->Popup(cursor.x, cursor.y);
}

}  // namespace nubrik::trayicon
