// The settings file store: one value per call, named by section and key, in
// an INI file. Windows uses its private-profile operations; elsewhere our own
// store keeps the same rules (see platform/ini_text.h).
#pragma once

#include <cstddef>
#include <string>

namespace nubrik::platform {

// Values arrive through a buffer of this many bytes, the last one for the
// terminating zero, so a longer value is cut to its first 2047 bytes.
inline constexpr std::size_t kProfileBufferSize = 2048;

// The value of `key` in `section` of the file at `path`, or `defaultValue`
// when the file, the section or the key is missing. Never creates the file.
std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, const std::string& path);

// Sets `key` in `section` to `value`, creating the file and the section as
// needed and leaving every other line as it was. False when the file cannot
// be written; the file is then unchanged.
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path);

}  // namespace nubrik::platform
