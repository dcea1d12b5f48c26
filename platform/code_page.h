// Conversions between UTF-8 and the system's ANSI code page. The program's
// own texts are kept in the source as UTF-8 and shown in the ANSI code page;
// browsers send non-ASCII path characters as percent-encoded UTF-8. On POSIX
// the locale's encoding is UTF-8, so these are identities there.
#pragma once

#include <string>
#include <string_view>

namespace nubrik::platform {

// A message written in UTF-8, in the ANSI code page (characters the code page
// lacks become the system's default character).
std::string Utf8ToAnsi(std::string_view utf8);

// True when `utf8` is valid UTF-8 and every character exists in the ANSI code
// page; `ansi` then gets the converted text. False leaves `ansi` untouched.
bool Utf8ToAnsiExact(std::string_view utf8, std::string* ansi);

// The character-set name of the ANSI code page for an HTTP "Content-Type"
// ("Shift_JIS" under code page 932, "utf-8" on POSIX).
std::string AnsiCharsetName();

}  // namespace nubrik::platform
