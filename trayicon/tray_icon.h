// TrayIcon: a component that puts one icon into the Windows notification
// area, puts it back when the shell restarts, shows a tooltip and balloon
// notices, can animate the icon through an image list, and turns the shell's
// mouse notifications for the icon into events. TCustomTrayIcon holds the
// behaviour; TTrayIcon publishes the properties.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "forms/component.h"
#include "forms/icon.h"
#include "forms/image_list.h"
#include "forms/message.h"
#include "forms/mouse_events.h"
#include "forms/popup_menu.h"
#include "forms/timer.h"
#include "forms/utility_window.h"
#include "trayicon/notify_icon_data.h"
#include "trayicon/out_of_resources.h"

namespace nubrik::trayicon {

// The balloon's icon kind; the ordinal goes to the shell unchanged (NIIF_*).
enum TBalloonFlags : std::uint8_t { bfNone = 0, bfInfo = 1, bfWarning = 2, bfError = 3 };

// The shell's notifications for an icon arrive as this message, with the
// relayed mouse message in lParam.
constexpr UINT IconCallbackMessage = WM_USER + 1;

// The message the shell broadcasts to top-level windows after it restarts,
// having lost every icon. Registered once when the program starts.
extern const UINT TaskbarCreatedMessage;

class TCustomTrayIcon : public forms::TComponent {
 public:
  explicit TCustomTrayIcon(forms::TComponent* AOwner);
  ~TCustomTrayIcon() override;

 protected:
  // The virtual operations, in this order.
  virtual void SetVisible(bool value);
  virtual void SetIconIndex(int value);
  // Every message of the hidden window; Result (0 on entry) is its answer.
  virtual void HandleWindowMessage(forms::TMessage& Message);
  // FrameTimer's tick.
  virtual void AdvanceFrame(forms::TObject* Sender);

 public:
  // Shows BalloonTitle and BalloonHint with the BalloonFlags icon, now or
  // with the next add request while the icon is hidden.
  virtual void DisplayBalloon();

 protected:
  bool Animate() const { return animate_; }
  void SetAnimate(bool value);
  std::uint32_t AnimateInterval() const { return FrameTimer->Interval(); }
  void SetAnimateInterval(std::uint32_t value) { FrameTimer->SetInterval(value); }
  // The text last written, not the tooltip in the record (which starts as the
  // application title).
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  const std::string& BalloonHint() const { return balloonHint_; }
  void SetBalloonHint(const std::string& value);
  const std::string& BalloonTitle() const { return balloonTitle_; }
  void SetBalloonTitle(const std::string& value);
  int BalloonTimeout() const { return static_cast<int>(NotifyRecord.uTimeout); }
  void SetBalloonTimeout(int value) { NotifyRecord.uTimeout = static_cast<UINT>(value); }
  TBalloonFlags BalloonFlags() const { return balloonFlags_; }
  void SetBalloonFlags(TBalloonFlags value) { balloonFlags_ = value; }
  forms::TIcon* Icon() const { return icon_.get(); }
  void SetIcon(const forms::TIcon* value);
  // Not owned, and not watched: detach a list before destroying it.
  forms::TImageList* Icons() const { return icons_; }
  void SetIcons(forms::TImageList* value);
  int IconIndex() const { return iconIndex_; }
  // Not owned, and not watched: detach a menu before destroying it.
  forms::TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(forms::TPopupMenu* value) { popupMenu_ = value; }
  bool Visible() const { return visible_; }
  const forms::TNotifyEvent& OnClick() const { return onClick_; }
  void SetOnClick(forms::TNotifyEvent value) { onClick_ = std::move(value); }
  const forms::TNotifyEvent& OnDblClick() const { return onDblClick_; }
  void SetOnDblClick(forms::TNotifyEvent value) { onDblClick_ = std::move(value); }
  const forms::TMouseMoveEvent& OnMouseMove() const { return onMouseMove_; }
  void SetOnMouseMove(forms::TMouseMoveEvent value) { onMouseMove_ = std::move(value); }
  const forms::TMouseEvent& OnMouseUp() const { return onMouseUp_; }
  void SetOnMouseUp(forms::TMouseEvent value) { onMouseUp_ = std::move(value); }
  const forms::TMouseEvent& OnMouseDown() const { return onMouseDown_; }
  void SetOnMouseDown(forms::TMouseEvent value) { onMouseDown_ = std::move(value); }
  const forms::TNotifyEvent& OnAnimate() const { return onAnimate_; }
  void SetOnAnimate(forms::TNotifyEvent value) { onAnimate_ = std::move(value); }

  bool animate_ = false;
  // Handed to the shell with every request.
  NotifyIconData NotifyRecord{};
  // A left-button press was seen and OnClick has not fired for it.
  bool ClickPending = false;
  // The image whose handle stands in the record.
  std::unique_ptr<forms::TIcon> ShownIcon;
  std::unique_ptr<forms::TIcon> icon_;
  forms::TImageList* icons_ = nullptr;
  forms::TPopupMenu* popupMenu_ = nullptr;
  std::unique_ptr<forms::TTimer, forms::FreeDeleter> FrameTimer;
  std::string hint_;
  int iconIndex_ = 0;
  bool visible_ = false;
  forms::TMouseMoveEvent onMouseMove_;
  forms::TNotifyEvent onClick_;
  forms::TNotifyEvent onDblClick_;
  forms::TMouseEvent onMouseDown_;
  forms::TMouseEvent onMouseUp_;
  forms::TNotifyEvent onAnimate_;
  std::string balloonHint_;
  std::string balloonTitle_;
  TBalloonFlags balloonFlags_ = bfNone;

 private:
  void RefreshIcon();
  bool SendToShell(DWORD command);
  void RestoreStaticIcon();
  forms::TShiftState CurrentShiftState();
  void HandleIconNotification(LPARAM notification);
  void PopupAt(POINT cursor);

  std::unique_ptr<forms::UtilityWindow> window_;
};

class TTrayIcon : public TCustomTrayIcon {
 public:
  using TCustomTrayIcon::TCustomTrayIcon;

  using TCustomTrayIcon::Animate;
  using TCustomTrayIcon::AnimateInterval;
  using TCustomTrayIcon::BalloonFlags;
  using TCustomTrayIcon::BalloonHint;
  using TCustomTrayIcon::BalloonTimeout;
  using TCustomTrayIcon::BalloonTitle;
  using TCustomTrayIcon::Hint;
  using TCustomTrayIcon::Icon;
  using TCustomTrayIcon::IconIndex;
  using TCustomTrayIcon::Icons;
  using TCustomTrayIcon::OnAnimate;
  using TCustomTrayIcon::OnClick;
  using TCustomTrayIcon::OnDblClick;
  using TCustomTrayIcon::OnMouseDown;
  using TCustomTrayIcon::OnMouseMove;
  using TCustomTrayIcon::OnMouseUp;
  using TCustomTrayIcon::PopupMenu;
  using TCustomTrayIcon::SetAnimate;
  using TCustomTrayIcon::SetAnimateInterval;
  using TCustomTrayIcon::SetBalloonFlags;
  using TCustomTrayIcon::SetBalloonHint;
  using TCustomTrayIcon::SetBalloonTimeout;
  using TCustomTrayIcon::SetBalloonTitle;
  using TCustomTrayIcon::SetHint;
  using TCustomTrayIcon::SetIcon;
  using TCustomTrayIcon::SetIconIndex;
  using TCustomTrayIcon::SetIcons;
  using TCustomTrayIcon::SetOnAnimate;
  using TCustomTrayIcon::SetOnClick;
  using TCustomTrayIcon::SetOnDblClick;
  using TCustomTrayIcon::SetOnMouseDown;
  using TCustomTrayIcon::SetOnMouseMove;
  using TCustomTrayIcon::SetOnMouseUp;
  using TCustomTrayIcon::SetPopupMenu;
  using TCustomTrayIcon::SetVisible;
  using TCustomTrayIcon::Visible;
};

}  // namespace nubrik::trayicon
