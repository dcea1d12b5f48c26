/*
 * Calls Win32 directly to put files and folders into states the tests need. Paths go to the ANSI
 * calls as code-page bytes; only a junction's target is widened, because reparse data holds UTF-16
 * names. The functions share no state, return false on failure and close what they opened, whereas
 * HeldForWriting keeps its handle until it is destroyed.
 */
#include "windows/windows_files.h"

#include <winioctl.h>

#include <cstring>
#include <vector>

namespace nubrik::testing {
namespace {

// The mount-point form of REPARSE_DATA_BUFFER, which MinGW's headers lack.
struct MountPointReparseBuffer {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  // Marks only where the names begin. The allocated storage sets their real length, so sizes are
  // taken with offsetof, not sizeof.
  WCHAR PathBuffer[1];
};

std::wstring Wide(const std::string& ansi) {
  // Length -1 makes the count include the terminating zero, which the resize below drops again; a
  // failed conversion counts 0 and yields an empty string.
  int needed = ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), needed);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

}  // namespace

bool MakeJunction(const std::string& link, const std::string& target) {
  // Fails if the name already exists, so the clean-up below can only remove a folder made here.
  if (!::CreateDirectoryA(link.c_str(), nullptr)) return false;
  // Backup semantics are required to open a folder at all; the reparse flag opens the folder
  // itself instead of following it.
  HANDLE handle =
      ::CreateFileA(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ::RemoveDirectoryA(link.c_str());
    return false;
  }
  std::wstring printName = Wide(target);
  if (!printName.empty() && printName.back() == L'\\') printName.pop_back();
  const std::wstring substitute = L"\\??\\" + printName + L"\\";
  const std::size_t substituteBytes = substitute.size() * sizeof(WCHAR);
  const std::size_t printBytes = printName.size() * sizeof(WCHAR);
  // Both names, each followed by a terminating zero.
  const std::size_t pathBytes = substituteBytes + sizeof(WCHAR) + printBytes + sizeof(WCHAR);
  const std::size_t headerBytes = offsetof(MountPointReparseBuffer, PathBuffer);
  std::vector<char> storage(headerBytes + pathBytes, 0);
  auto* buffer = reinterpret_cast<MountPointReparseBuffer*>(storage.data());
  buffer->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  // Counts from SubstituteNameOffset, leaving out the first 8 bytes. For C:\t the names take
  // 18+2+8+2 = 30 bytes, so this is 16-8+30 = 38.
  buffer->ReparseDataLength = static_cast<WORD>(
      headerBytes - offsetof(MountPointReparseBuffer, SubstituteNameOffset) + pathBytes);
  buffer->SubstituteNameOffset = 0;
  buffer->SubstituteNameLength = static_cast<WORD>(substituteBytes);
  // Skips the substitute's terminator, which the zero-filled storage supplies; neither length
  // field includes one.
  buffer->PrintNameOffset = static_cast<WORD>(substituteBytes + sizeof(WCHAR));
  buffer->PrintNameLength = static_cast<WORD>(printBytes);
  std::memcpy(buffer->PathBuffer, substitute.data(), substituteBytes);
  std::memcpy(reinterpret_cast<char*>(buffer->PathBuffer) + buffer->PrintNameOffset,
              printName.data(), printBytes);
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, storage.data(),
                              static_cast<DWORD>(storage.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  if (!ok) ::RemoveDirectoryA(link.c_str());
  return ok != 0;
}

bool MakeSparseFile(const std::string& path, std::uint64_t size, const std::string& tail) {
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  // Where the volume cannot mark files sparse the file system may still
  // leave the unwritten range unallocated; the size is what the test needs.
  ::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER position;
  // Writing at this offset extends the file to exactly size bytes: 100 with a 5-byte tail starts
  // at 95. The tail must be non-empty and no longer than size.
  position.QuadPart = static_cast<LONGLONG>(size - tail.size());
  DWORD wrote = 0;
  bool ok = ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
            ::WriteFile(handle, tail.data(), static_cast<DWORD>(tail.size()), &wrote, nullptr) &&
            wrote == tail.size();
  ::CloseHandle(handle);
  return ok;
}

// Another open succeeds only if its own share mode allows writing; otherwise it meets a sharing
// violation.
HeldForWriting::HeldForWriting(const std::string& path)
    : handle_(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

HeldForWriting::~HeldForWriting() {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

bool WriteAnsiFile(const std::string& path, const std::string& content) {
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  bool ok =
      ::WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr) &&
      wrote == content.size();
  ::CloseHandle(handle);
  return ok;
}

}  // namespace nubrik::testing
