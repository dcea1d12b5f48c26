// Which modifier keys and mouse buttons were held, as a set of flags.
#pragma once

namespace nubrik::forms {

enum TShiftFlag : unsigned {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
};
using TShiftState = unsigned;

}  // namespace nubrik::forms
