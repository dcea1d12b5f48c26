// Layouts are designed at 96 pixels per inch and scaled to the screen's.
#pragma once

namespace nubrik::forms {

inline constexpr int kDesignPixelsPerInch = 96;

int ScreenPixelsPerInch();
// A length in design pixels as screen pixels.
int ScaleToScreen(int designPixels);

}  // namespace nubrik::forms
