// The mouse events' signatures: which button, which keys and buttons were
// held, and where the cursor was in screen coordinates.
#pragma once

#include <cstdint>
#include <functional>

#include "forms/component.h"

namespace nubrik::forms {

enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TShiftStateMember { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle };

// A set of TShiftStateMember.
class TShiftState {
 public:
  TShiftState() = default;
  TShiftState(std::initializer_list<TShiftStateMember> members) {
    for (TShiftStateMember member : members) Include(member);
  }

  bool Contains(TShiftStateMember member) const { return (bits_ & Bit(member)) != 0; }
  void Include(TShiftStateMember member) { bits_ |= Bit(member); }
  TShiftState operator+(TShiftStateMember member) const {
    TShiftState result = *this;
    result.Include(member);
    return result;
  }
  bool operator==(const TShiftState&) const = default;

 private:
  static std::uint8_t Bit(TShiftStateMember member) {
    return static_cast<std::uint8_t>(1u << member);
  }
  std::uint8_t bits_ = 0;
};

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

}  // namespace nubrik::forms
