#include <windows.h>

// <windows.h> maps WriteProfileString to WriteProfileStringA, which would
// rename our function here but not where it is called.
#undef WriteProfileString

#include <string>

#include "platform/profile.h"

// The system's private-profile operations, called as they are: their rules
// for names, blanks, quotes, comments and line placement are the format.
namespace nubrik::platform {

std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, const std::string& path) {
  char buffer[kProfileBufferSize];
  DWORD length =
      ::GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer,
                                 static_cast<DWORD>(sizeof buffer), path.c_str());
  return std::string(buffer, length);
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path) {
  return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()) !=
         0;
}

}  // namespace nubrik::platform
