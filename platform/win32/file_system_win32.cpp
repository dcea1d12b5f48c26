#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/file_system.h"

// Every call uses the ANSI ("A") functions: paths are byte strings in the
// ANSI code page, as the rest of the program holds them.
namespace nubrik::platform {
namespace {

PathKind KindOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::kOther;
  return PathKind::kFile;
}

// A file time (100 ns steps since 1601) as seconds and nanoseconds since 1970.
void SetModified(const FILETIME& time, FileStamp* stamp) {
  constexpr std::int64_t kStepsPerSecond = 10000000;
  constexpr std::int64_t kStepsFrom1601To1970 = 116444736000000000;
  const std::int64_t steps =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
      kStepsFrom1601To1970;
  std::int64_t seconds = steps / kStepsPerSecond;
  std::int64_t rest = steps % kStepsPerSecond;
  if (rest < 0) {
    seconds -= 1;
    rest += kStepsPerSecond;
  }
  stamp->modifiedSeconds = seconds;
  stamp->modifiedNanoseconds = static_cast<std::uint32_t>(rest * 100);
}

class Win32InputFile final : public InputFile {
 public:
  Win32InputFile(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information)
      : handle_(handle),
        size_((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
              information.nFileSizeLow) {
    SetModified(information.ftLastWriteTime, &stamp_);
    stamp_.device = information.dwVolumeSerialNumber;
    stamp_.node =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  ~Win32InputFile() override { ::CloseHandle(handle_); }
  std::uint64_t Size() const override { return size_; }
  FileStamp Stamp() const override { return stamp_; }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    const DWORD wanted = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer, wanted, &got, &position)) {
      return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<std::int64_t>(got);
  }
  std::intptr_t NativeHandle() const override { return reinterpret_cast<std::intptr_t>(handle_); }

 private:
  HANDLE handle_;
  std::uint64_t size_;
  FileStamp stamp_;
};

bool WriteAll(HANDLE file, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    std::size_t left = content.size() - done;
    DWORD piece = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!::WriteFile(file, content.data() + done, piece, &wrote, nullptr) || wrote == 0) {
      return false;
    }
    done += wrote;
  }
  return true;
}

// A security descriptor whose protected DACL grants full access to the
// process's user and nobody else (no inherited entries from the folder).
class OnlyUserAccess {
 public:
  OnlyUserAccess() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool known =
        size > 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    ::CloseHandle(token);
    if (!known) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    ready_ = ::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
             ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
             ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  bool Ready() const { return ready_; }
  SECURITY_DESCRIPTOR* Descriptor() { return &descriptor_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  bool ready_ = false;
};

class Win32FileSystem final : public FileSystem {
 public:
  PathKind Kind(const std::string& path) override {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kNothing;
    return KindOfAttributes(attributes);
  }

  bool Identify(const std::string& folder, FolderIdentity* identity) override {
    // Opening follows a junction or link to the folder it leads to, so a
    // link back into an ancestor has that ancestor's identity.
    HANDLE handle =
        ::CreateFileA(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = ::GetFileInformationByHandle(handle, &information) &&
              (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(handle);
    if (!ok) return false;
    identity->device = information.dwVolumeSerialNumber;
    identity->node =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
  }

  bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) override {
    const std::string pattern = folder + "*.*";
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // A drive root without entries has nothing to find; that is no failure.
      return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
      FolderEntry item;
      item.name = found.cFileName;
      item.kind = KindOfAttributes(found.dwFileAttributes);
      entries->push_back(std::move(item));
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return true;
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override {
    // Read sharing only: a file that another program holds open for writing
    // cannot be opened, and no one can write to it while it is being sent.
    HANDLE handle =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // One call gives the size, the time of the last write and the identity.
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &information) ||
        (information.nFileSizeHigh & 0x80000000u)) {
      ::CloseHandle(handle);
      return nullptr;
    }
    return std::make_unique<Win32InputFile>(handle, information);
  }

  bool ReplaceFileContent(const std::string& path, const std::string& content) override {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
      return false;
    }
    return WriteThroughTemporary(path, content, nullptr);
  }

  bool WritePrivateFile(const std::string& path, const std::string& content) override {
    OnlyUserAccess access;
    if (!access.Ready()) return false;
    SECURITY_ATTRIBUTES security{sizeof security, access.Descriptor(), FALSE};
    // The rename keeps the new file's own DACL, not the old file's.
    return WriteThroughTemporary(path, content, &security);
  }

  std::string ExecutablePath() override {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
      DWORD length =
          ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::string();
      if (length < buffer.size()) {
        buffer.resize(length);
        return buffer;
      }
      if (buffer.size() >= 32768) return std::string();
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string CurrentFolder() override {
    DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return std::string();
    std::string buffer(needed, '\0');
    DWORD length = ::GetCurrentDirectoryA(needed, buffer.data());
    if (length == 0 || length >= needed) return std::string();
    buffer.resize(length);
    return buffer;
  }

  bool SetCurrentFolder(const std::string& folder) override {
    return ::SetCurrentDirectoryA(folder.c_str()) != 0;
  }

 private:
  // Writes `content` to a new file beside `path` (made with `security`, or
  // the folder's inherited access), makes it durable and moves it over
  // `path`: a reader sees the old content or the new, never a part.
  bool WriteThroughTemporary(const std::string& path, const std::string& content,
                             SECURITY_ATTRIBUTES* security) {
    const std::string temporary =
        path + "." + std::to_string(::GetCurrentProcessId()) + "." +
        std::to_string(temporaryCounter_.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, content) && ::FlushFileBuffers(file);
    ok = ::CloseHandle(file) && ok;
    if (ok) {
      ok = ::MoveFileExA(temporary.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (!ok) ::DeleteFileA(temporary.c_str());
    return ok;
  }

  std::atomic<unsigned> temporaryCounter_{0};
};

}  // namespace

FileSystem& NativeFiles() {
  static Win32FileSystem native;
  return native;
}

}  // namespace nubrik::platform
