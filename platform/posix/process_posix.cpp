#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"

namespace nubrik::platform {
namespace {

class LockFileGuard final : public InstanceGuard {
 public:
  explicit LockFileGuard(int descriptor) : descriptor_(descriptor) {}
  ~LockFileGuard() override { ::close(descriptor_); }

 private:
  int descriptor_;
};

// The folder that holds the lock: per user, like a Windows session's named
// objects. $XDG_RUNTIME_DIR when set, else a folder of the user's own in /tmp.
bool LockFolder(std::string* folder, std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') {
    *folder = runtime;
    return true;
  }
  *folder = "/tmp/nubrik-" + std::to_string(::getuid());
  if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + *folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (::lstat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0) {
    *error = *folder + " is not a private folder of this user";
    return false;
  }
  return true;
}

}  // namespace

GuardResult AcquireInstanceGuard(const std::string& name, std::unique_ptr<InstanceGuard>* guard,
                                 std::string* error) {
  std::string folder;
  if (!LockFolder(&folder, error)) return GuardResult::kFailed;
  const std::string path = folder + "/" + name + ".lock";
  int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return GuardResult::kFailed;
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    int reason = errno;
    ::close(descriptor);
    if (reason == EWOULDBLOCK) return GuardResult::kAlreadyRunning;
    *error = "cannot lock " + path + ": " + std::strerror(reason);
    return GuardResult::kFailed;
  }
  *guard = std::make_unique<LockFileGuard>(descriptor);
  return GuardResult::kAcquired;
}

std::string MakeAbsolutePath(const std::string& path) {
  std::string joined = path;
  if (path.empty() || path[0] != '/') {
    std::string current = Files().CurrentFolder();
    // Joined to nothing, the path would be taken from the root and could
    // name some other file than the one meant.
    if (current.empty() || current[0] != '/') return std::string();
    joined = current + (current.back() != '/' ? "/" : "") + path;
  }
  // Fold "." and ".." as text; a trailing separator is kept, since it tells
  // that a folder was meant.
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  if (result.empty()) return "/";
  const bool endsAsFolder =
      joined.back() == '/' ||
      (joined.size() >= 2 && joined.compare(joined.size() - 2, 2, "/.") == 0) ||
      (joined.size() >= 3 && joined.compare(joined.size() - 3, 3, "/..") == 0);
  if (endsAsFolder) result += "/";
  return result;
}

std::string InstalledProgramConfigFolder(const std::string& executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string folder = executablePath.substr(0, slash);
  if (folder != "/usr/bin" && folder != "/usr/local/bin") return std::string();
  // A relative value is to be ignored, as the XDG base directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/";
  std::string home;
  const char* homeVariable = std::getenv("HOME");
  if (homeVariable != nullptr && homeVariable[0] == '/') {
    home = homeVariable;
  } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir) {
    home = user->pw_dir;
  }
  if (home.empty() || home[0] != '/') return std::string();
  return home + (home.back() == '/' ? "" : "/") + ".config/";
}

}  // namespace nubrik::platform
