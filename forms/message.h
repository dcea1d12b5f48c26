// A window message as the handlers of our windows receive it. Result is 0 on
// entry and is what the window procedure returns.
#pragma once

#include <windows.h>

namespace nubrik::forms {

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

}  // namespace nubrik::forms
