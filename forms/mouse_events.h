// The mouse events' signatures: which button, which keys and buttons were
// held, and where the cursor was in screen coordinates.
#pragma once

#include <functional>

#include "forms/component.h"
#include "forms/shift_state.h"

namespace nubrik::forms {

enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

}  // namespace nubrik::forms
