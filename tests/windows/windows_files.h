// Windows file-system fixtures: junctions, sparse files and files that
// another program holds open for writing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace nubrik::testing {

// Makes `link` a new folder that is a junction to the folder `target` (both
// full paths). False when the system cannot make junctions.
bool MakeJunction(const std::string& link, const std::string& target);

// Creates a sparse file of `size` bytes whose last bytes are `tail`.
bool MakeSparseFile(const std::string& path, std::uint64_t size, const std::string& tail);

// Holds a file open for writing, as an editor or a download in progress does
// (others may read along, as such programs allow).
class HeldForWriting {
 public:
  explicit HeldForWriting(const std::string& path);
  ~HeldForWriting();
  HeldForWriting(const HeldForWriting&) = delete;
  HeldForWriting& operator=(const HeldForWriting&) = delete;
  bool Holding() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Creates a file (in ANSI code-page bytes, which std::filesystem does not
// take) with `content`; false on failure.
bool WriteAnsiFile(const std::string& path, const std::string& content);

}  // namespace nubrik::testing
