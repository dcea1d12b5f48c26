/*
 * Picks the file system in force, and builds whole-file reading on any implementation's
 * OpenForReading.
 */
#include "platform/file_system.h"

#include <atomic>

namespace nubrik::platform {
namespace {
std::atomic<FileSystem*> g_replacement{nullptr};
}  // namespace

FileSystem& Files() {
  FileSystem* replacement = g_replacement.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : NativeFiles();
}

void SetFilesForTesting(FileSystem* replacement) { g_replacement.store(replacement); }

bool FileSystem::ReadWholeFile(const std::string& path, std::string* content) {
  auto file = OpenForReading(path);
  if (!file) return false;
  // A failed open leaves content untouched; a read that fails later leaves the part read so far.
  content->clear();
  char buffer[65536];
  std::uint64_t offset = 0;
  for (;;) {
    std::int64_t got = file->ReadAt(offset, buffer, sizeof buffer);
    if (got < 0) return false;
    // Only a read of 0 bytes ends the file, so short reads are fine.
    if (got == 0) return true;
    content->append(buffer, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
}

}  // namespace nubrik::platform
