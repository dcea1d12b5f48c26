// Reading and editing the text of an INI file without a system store: the
// rules of the Windows private-profile operations, so a file edited by hand
// or moved between systems means the same everywhere.
//
//   - Section and key names are compared without regard to letter case, and
//     blanks (space, tab) around names and around "=" do not count.
//   - Only the first section of a name and the first key of a name count.
//   - Comment lines (";"), blank lines and lines the format does not know are
//     kept as they stand; entries before the first section belong to none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nubrik::platform {

// The value of `key` in `section`, blanks at both ends removed; nothing when
// the section or the key is missing. A key present with an empty value gives
// the empty text.
std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key);

// `text` with `key` in `section` set to `value`. An existing key keeps its
// line, and everything on it before the value; a missing key is added after
// the last non-blank line of its section; a missing section is added at the
// end of the text. Every other line stays byte for byte. New lines end like
// the text's first line, or with `newLine` when the text has no line end.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value, std::string_view newLine);

}  // namespace nubrik::platform
