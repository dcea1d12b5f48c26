// Conversions between UTF-8 (the source files' encoding) and the ANSI code
// page that every text on screen uses (Shift-JIS under code page 932).
#pragma once

#include <string>
#include <string_view>

namespace nubrik::forms {

std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

// Byte offset of the last character of an ANSI text (the lead byte of a
// double-byte character); the text must not be empty.
std::size_t LastCharOffset(std::string_view ansi);

}  // namespace nubrik::forms
