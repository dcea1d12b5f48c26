/*
 * Converts design pixels to screen pixels by the screen's vertical DPI; at 120 dpi, a length of 16
 * becomes 20.
 */
#include "forms/scaling.h"

#include <windows.h>

namespace nubrik::forms {

int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignPixelsPerInch;
}

int ScaleToScreen(int designPixels) {
  return MulDiv(designPixels, ScreenPixelsPerInch(), kDesignPixelsPerInch);
}

}  // namespace nubrik::forms
