/*
 * Runs a system timer on a private window and raises OnTimer from its WM_TIMER. Each setter stores
 * its value and leaves starting or stopping to UpdateTimer.
 */
#include "forms/timer.h"

#include <utility>

namespace nubrik::forms {
namespace {
constexpr UINT_PTR kTimerId = 1;
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  window_ = std::make_unique<UtilityWindow>([this](TMessage& Message) { HandleMessage(Message); });
}

TTimer::~TTimer() {
  enabled_ = false;
  UpdateTimer();
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer();
}

void TTimer::SetInterval(std::uint32_t value) {
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent value) {
  onTimer_ = std::move(value);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  HWND handle = window_->Handle();
  if (!handle) return;
  // Killing first covers settings that now forbid ticking. A restart begins a full interval:
  // raised from 1000 to 5000, the next tick is 5 seconds away.
  KillTimer(handle, kTimerId);
  if (enabled_ && interval_ != 0 && onTimer_) SetTimer(handle, kTimerId, interval_, nullptr);
}

void TTimer::HandleMessage(TMessage& Message) {
  if (Message.Msg != WM_TIMER) {
    window_->DefaultHandler(Message);
    return;
  }
  // A tick already queued when the timer was stopped is dropped.
  if (enabled_ && onTimer_) onTimer_(this);
}

}  // namespace nubrik::forms
