#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/file_system.h"

namespace nubrik::platform {
namespace {

PathKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::kFile;
  if (S_ISDIR(mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int descriptor, const struct stat& info)
      : descriptor_(descriptor), size_(static_cast<std::uint64_t>(info.st_size)) {
    stamp_.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    stamp_.modifiedNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    stamp_.device = static_cast<std::uint64_t>(info.st_dev);
    stamp_.node = static_cast<std::uint64_t>(info.st_ino);
  }
  ~PosixInputFile() override { ::close(descriptor_); }
  std::uint64_t Size() const override { return size_; }
  FileStamp Stamp() const override { return stamp_; }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    for (;;) {
      ssize_t got = ::pread(descriptor_, buffer, count, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }
  std::intptr_t NativeHandle() const override { return descriptor_; }

 private:
  int descriptor_;
  std::uint64_t size_;
  FileStamp stamp_;
};

bool WriteAll(int descriptor, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = ::write(descriptor, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Writes `content` to a new file beside `target`, gives it `mode` (and
// `owner`'s owner where one is given), makes it durable and renames it over
// `target`: a reader sees the old content or the new, never a part.
bool WriteThroughTemporary(const std::string& target, const std::string& content, mode_t mode,
                           const struct stat* owner) {
  std::string temporary = target + ".XXXXXX";
  int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) return false;
  bool ok = ::fchmod(descriptor, mode) == 0 && WriteAll(descriptor, content);
  if (ok && owner != nullptr) (void)!::fchown(descriptor, owner->st_uid, owner->st_gid);
  ok = ok && ::fsync(descriptor) == 0;
  ok = (::close(descriptor) == 0) && ok;
  if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  std::size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderDescriptor >= 0) {
    ::fsync(folderDescriptor);
    ::close(folderDescriptor);
  }
  return true;
}

// Follows a chain of links to the path that is really written, so that a
// settings file kept as a link is updated where the link points.
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    char target[PATH_MAX];
    ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
    if (length < 0) return current;
    std::string next(target, static_cast<std::size_t>(length));
    if (next.empty() || next[0] != '/') {
      std::size_t slash = current.rfind('/');
      next = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + next;
    }
    current = next;
  }
  return current;
}

class PosixFileSystem final : public FileSystem {
 public:
  PathKind Kind(const std::string& path) override {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return PathKind::kNothing;
    return KindOfMode(info.st_mode);
  }

  bool Identify(const std::string& folder, FolderIdentity* identity) override {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    identity->device = static_cast<std::uint64_t>(info.st_dev);
    identity->node = static_cast<std::uint64_t>(info.st_ino);
    return true;
  }

  bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) override {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return false;
    int descriptor = ::dirfd(directory);
    while (struct dirent* entry = ::readdir(directory)) {
      FolderEntry item;
      item.name = entry->d_name;
      // The type that the folder itself records spares a stat for each file
      // and folder of a large tree. Links are followed (a link to a folder is
      // entered like a folder), and a type that the file system leaves
      // unknown is asked for too.
      if (entry->d_type == DT_REG) {
        item.kind = PathKind::kFile;
      } else if (entry->d_type == DT_DIR) {
        item.kind = PathKind::kFolder;
      } else {
        struct stat info;
        if (::fstatat(descriptor, entry->d_name, &info, 0) == 0) {
          item.kind = KindOfMode(info.st_mode);
        }
      }
      entries->push_back(std::move(item));
    }
    ::closedir(directory);
    return true;
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    // A regular file ignores the flag, so it stays set.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return nullptr;
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(descriptor);
      return nullptr;
    }
    return std::make_unique<PosixInputFile>(descriptor, info);
  }

  bool ReplaceFileContent(const std::string& path, const std::string& content) override {
    const std::string target = ResolveLinks(path);
    mode_t mode = 0666;
    struct stat info;
    bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists) {
      if (!S_ISREG(info.st_mode)) return false;
      // A read-only file is a failed write, although a rename over it would
      // succeed in a writable folder.
      if (::access(target.c_str(), W_OK) != 0) return false;
      mode = info.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode &= ~mask;
    }
    // Keeping the owner only works for a privileged writer; failing is harmless.
    return WriteThroughTemporary(target, content, mode, exists ? &info : nullptr);
  }

  bool WritePrivateFile(const std::string& path, const std::string& content) override {
    const std::string target = ResolveLinks(path);
    // mkstemp makes the file 0600 whatever the umask, so no other user
    // can open it between its making and the rename.
    return WriteThroughTemporary(target, content, 0600, nullptr);
  }

  std::string ExecutablePath() override {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
  }

  std::string CurrentFolder() override {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
    return buffer;
  }

  bool SetCurrentFolder(const std::string& folder) override { return ::chdir(folder.c_str()) == 0; }
};

}  // namespace

FileSystem& NativeFiles() {
  static PosixFileSystem native;
  return native;
}

}  // namespace nubrik::platform
