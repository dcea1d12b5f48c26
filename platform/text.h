// Text rules that depend on the system: the path separator, how a scan steps
// over a multibyte character, and the user locale's case-insensitive
// comparison. Texts are byte strings in the system's multibyte code page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nubrik::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Length in bytes of the character that starts at `text[position]`: 2 for the
// lead byte of a double-byte character of the ANSI code page (Windows), else 1.
// Path scans step with it so a trail byte 0x5C is never taken for a backslash.
std::size_t CharLengthAt(std::string_view text, std::size_t position);

// Whole texts equal under the user locale's case-insensitive comparison.
// Only letter case is folded; texts of different byte lengths never match.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// A text that stands for `text` under that comparison, for tables that find
// equal texts in one step: texts that EqualIgnoringCase finds equal always
// have the same fold key. The converse need not hold (on Windows the key
// leaves out control bytes and the byte length, which the comparison also
// weighs), so whoever finds a text by its fold key confirms it with
// EqualIgnoringCase.
std::string CaseFoldKey(std::string_view text);

// A text in the system's multibyte code page converted to UTF-8, the form in
// which browsers send paths. The identity where that code page is UTF-8.
std::string AnsiToUtf8(std::string_view text);

// Makes the locale of the user's environment the program's locale (the
// comparison above and the console's output depend on it).
void UseUserLocale();

}  // namespace nubrik::platform
