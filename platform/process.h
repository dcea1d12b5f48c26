// Process-wide services: the single-instance guard and path helpers.
#pragma once

#include <memory>
#include <string>

namespace nubrik::platform {

class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;  // releases the guard
};

enum class GuardResult { kAcquired, kAlreadyRunning, kFailed };

// Takes the single-instance guard named `name` for the life of the returned
// object. `error` describes a kFailed result.
GuardResult AcquireInstanceGuard(const std::string& name, std::unique_ptr<InstanceGuard>* guard,
                                 std::string* error);

// Makes a path absolute the way the system does: the current folder joined
// with a relative path, then "." and ".." folded as text (links not
// resolved), so ".." leaves the folder named before it even where that
// folder is a link. Empty when a relative path cannot be made absolute
// because the current folder cannot be read (it was removed, say).
std::string MakeAbsolutePath(const std::string& path);

// The user's configuration folder, ending in a separator, when the executable
// at `executablePath` was installed into one of the system's program folders
// (/usr/bin, /usr/local/bin): users may not write there and no settings
// belong there, so its settings live in $XDG_CONFIG_HOME, else ~/.config.
// Empty for an executable anywhere else, and always on Windows, where the
// settings file lives beside the executable.
std::string InstalledProgramConfigFolder(const std::string& executablePath);

}  // namespace nubrik::platform
