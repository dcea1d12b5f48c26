// The operating system's files and folders, as the portable core sees them.
// Every call goes through the current FileSystem, so tests can inject faults
// (a file that cannot be opened, a failing write) at this one seam.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nubrik::platform {

enum class PathKind {
  kNothing,  // no such path, or it cannot be examined
  kFile,     // a regular file
  kFolder,   // a folder (a link to a folder counts as a folder)
  kOther,    // FIFO, socket, device: never listed, never opened
};

// Identifies a folder independently of the path that reached it, so that a
// walk can recognise a folder it has already entered through a link:
// device and inode on POSIX, volume serial number and file index on Windows.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  auto operator<=>(const FolderIdentity&) const = default;
};

// When a file was last written and which file it is, taken from the open
// file: what tells one version of a published file from the next.
struct FileStamp {
  std::int64_t modifiedSeconds = 0;  // since 1970-01-01 00:00 UTC
  std::uint32_t modifiedNanoseconds = 0;
  std::uint64_t device = 0;  // the volume
  std::uint64_t node = 0;    // the file within it
};

struct FolderEntry {
  std::string name;
  PathKind kind = PathKind::kNothing;
};

// A file opened for reading. Writers are refused while it is open where the
// system can do that; the size and stamp are taken once, from the open file.
class InputFile {
 public:
  virtual ~InputFile() = default;
  virtual std::uint64_t Size() const = 0;
  virtual FileStamp Stamp() const = 0;
  // Reads up to `count` bytes at `offset`; returns the number read, 0 at the
  // end of the file, -1 on error.
  virtual std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
  // The system's handle (a descriptor on POSIX, a HANDLE on Windows), for
  // zero-copy sending.
  virtual std::intptr_t NativeHandle() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual PathKind Kind(const std::string& path) = 0;
  // Identity of an existing folder; false when it cannot be examined.
  virtual bool Identify(const std::string& folder, FolderIdentity* identity) = 0;
  // Every entry of `folder` (which ends in a separator), "." and ".." among
  // them where the system reports them, in the order the system delivers.
  // False when the enumeration cannot start.
  virtual bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) = 0;
  // Null when the file cannot be opened (missing, not a regular file, refused).
  virtual std::unique_ptr<InputFile> OpenForReading(const std::string& path) = 0;
  // Replaces the whole content of an existing or new file so that the old or
  // the new content is on disk, never a mixture. False on failure.
  virtual bool ReplaceFileContent(const std::string& path, const std::string& content) = 0;
  // As ReplaceFileContent, for a secret (a private key): the file is made
  // readable and writable by the current user only (mode 0600; on Windows a
  // protected DACL that grants only the user) before any byte is written,
  // whatever it was before.
  virtual bool WritePrivateFile(const std::string& path, const std::string& content) = 0;
  // Reads a whole file through OpenForReading; false when it is missing or
  // unreadable.
  virtual bool ReadWholeFile(const std::string& path, std::string* content);

  virtual std::string ExecutablePath() = 0;
  virtual std::string CurrentFolder() = 0;
  virtual bool SetCurrentFolder(const std::string& folder) = 0;
};

// The file system in force: the native one unless a test installed another.
FileSystem& Files();
FileSystem& NativeFiles();
// Installs `replacement` (not owned) until it is called again with nullptr.
void SetFilesForTesting(FileSystem* replacement);

}  // namespace nubrik::platform
