#include <string>

#include "platform/file_system.h"
#include "platform/ini_text.h"
#include "platform/profile.h"

// The file is read whole and replaced whole for each call; settings files are
// a few hundred bytes and are written only on the user's command.
namespace nubrik::platform {

std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, const std::string& path) {
  std::string value = defaultValue;
  std::string text;
  if (Files().ReadWholeFile(path, &text)) {
    if (auto found = FindIniValue(text, section, key)) value = std::move(*found);
  }
  if (value.size() > kProfileBufferSize - 1) value.resize(kProfileBufferSize - 1);
  return value;
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path) {
  std::string text;
  // A file that exists but cannot be read must not be replaced by one that
  // holds only this key.
  if (Files().Kind(path) != PathKind::kNothing && !Files().ReadWholeFile(path, &text)) {
    return false;
  }
  return Files().ReplaceFileContent(path, SetIniValue(text, section, key, value, "\n"));
}

}  // namespace nubrik::platform
