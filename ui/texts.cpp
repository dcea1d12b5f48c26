/*
 * Converts window texts by handing each call to forms::Utf8ToAnsi, caching nothing.
 */
#include "ui/texts.h"

#include "forms/ansi_text.h"

namespace nubrik::ui {

std::string Ansi(const char* utf8) { return forms::Utf8ToAnsi(utf8); }

}  // namespace nubrik::ui
