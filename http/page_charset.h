// The character set that the index page is declared in. The page holds the
// keys as bytes of the system's code page; without a declared set browsers
// read it as windows-1252 and garble every non-ASCII name.
#pragma once

namespace nubrik::http {

// The name of the system's multibyte code page as browsers know it: "utf-8"
// on POSIX; on Windows the ANSI code page's name ("Shift_JIS" under 932),
// supplied by the Windows build.
const char* PageCharsetName();

}  // namespace nubrik::http
