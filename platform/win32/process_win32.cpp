#include <windows.h>

#include <string>

#include "platform/process.h"

namespace nubrik::platform {
namespace {

// The guard is the named mutex itself: only its existence matters, no thread
// ever waits on it, and the system removes it when the process ends.
class MutexGuard final : public InstanceGuard {
 public:
  explicit MutexGuard(HANDLE mutex) : mutex_(mutex) {}
  ~MutexGuard() override { ::CloseHandle(mutex_); }

 private:
  HANDLE mutex_;
};

std::string SystemErrorText(DWORD code) {
  char* text = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
    result.pop_back();
  }
  return result;
}

}  // namespace

GuardResult AcquireInstanceGuard(const std::string& name, std::unique_ptr<InstanceGuard>* guard,
                                 std::string* error) {
  HANDLE existing = ::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  if (existing != nullptr) {
    ::CloseHandle(existing);
    return GuardResult::kAlreadyRunning;
  }
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    *error = "cannot create the mutex " + name + ": " + SystemErrorText(::GetLastError());
    return GuardResult::kFailed;
  }
  // Another copy may have created it between the two calls.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return GuardResult::kAlreadyRunning;
  }
  *guard = std::make_unique<MutexGuard>(mutex);
  return GuardResult::kAcquired;
}

std::string MakeAbsolutePath(const std::string& path) {
  // GetFullPathNameA resolves "C:foo" against that drive's current folder and
  // "\foo" against the current drive, as the shell does.
  DWORD needed = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::string();
  std::string buffer(needed, '\0');
  DWORD length = ::GetFullPathNameA(path.c_str(), needed, buffer.data(), nullptr);
  if (length == 0 || length >= needed) return std::string();
  buffer.resize(length);
  return buffer;
}

std::string InstalledProgramConfigFolder(const std::string&) { return std::string(); }

}  // namespace nubrik::platform
