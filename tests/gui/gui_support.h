// What the in-process window tests share: the application object made once
// for the test program, the presenter that records the message dialogs and
// error boxes instead of showing them, and measures of what a window shows.
#pragma once

#include <windows.h>

#include "recording_presenter.h"

namespace nubrik::testing {

// The extent of `control`'s text, on one line, in the font it draws with.
int TextExtent(HWND control);
// The width of `control`'s client area.
int ClientWidth(HWND control);

}  // namespace nubrik::testing
