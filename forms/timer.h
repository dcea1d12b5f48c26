// A timer component: OnTimer is raised on the creating thread every Interval
// milliseconds while Enabled. The system timer does not tick with interval 0.
#pragma once

#include <cstdint>
#include <memory>

#include "forms/component.h"
#include "forms/utility_window.h"

namespace nubrik::forms {

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t value);
  const TNotifyEvent& OnTimer() const { return onTimer_; }
  void SetOnTimer(TNotifyEvent value);

 private:
  // The system timer runs exactly when enabled, with a nonzero interval and
  // a handler to call.
  void UpdateTimer();
  void HandleMessage(TMessage& Message);

  bool enabled_ = true;
  std::uint32_t interval_ = 1000;
  TNotifyEvent onTimer_;
  std::unique_ptr<UtilityWindow> window_;
};

}  // namespace nubrik::forms
