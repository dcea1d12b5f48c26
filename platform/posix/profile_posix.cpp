#include <sys/stat.h>

#include <string>

#include "platform/file_system.h"
#include "platform/ini_text.h"
#include "platform/profile.h"

// The file is read whole and replaced whole for each call; settings files are
// a few hundred bytes and are written only on the user's command.
namespace nubrik::platform {
namespace {

// Makes the folders of `path` that are missing, readable by the user only
// (as the XDG rules ask of a configuration folder). Beside the executable the
// folder always exists and nothing is made. A folder that cannot be made
// shows when the file cannot be written.
void MakeMissingFolders(const std::string& path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0) return;
  struct stat info;
  if (::stat(path.substr(0, last).c_str(), &info) == 0) return;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos && slash <= last;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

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
  MakeMissingFolders(path);
  return Files().ReplaceFileContent(path, SetIniValue(text, section, key, value, "\n"));
}

}  // namespace nubrik::platform
