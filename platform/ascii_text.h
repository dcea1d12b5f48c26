// Text rules of the formats we read (HTTP heads, settings files), which are
// ASCII whatever the system's code page: other bytes are never folded or
// trimmed, so a double-byte character is never mistaken for one of these.
#pragma once

#include <string_view>

namespace nubrik::platform {

// A blank or a tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `text` without blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// Equal when only the case of ASCII letters differs.
bool EqualAsciiIgnoringCase(std::string_view a, std::string_view b);

}  // namespace nubrik::platform
