// What lets a client tell one version of a published file from the next, so
// that a download cut off can be resumed without mixing two versions: a strong
// "ETag" and the "Last-Modified" date.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace nubrik::http {

struct FileValidators {
  std::string eTag;          // quoted, strong
  std::string lastModified;  // an HTTP date
};

// From the file's size and stamp. The ETag changes when any of them does;
// the identity goes into it hashed, so the answer does not show the bare
// inode or file index and volume numbers.
FileValidators ValidatorsOf(std::uint64_t size, const platform::FileStamp& stamp);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") for a time in seconds since
// 1970-01-01 00:00 UTC. Times outside the years 1 to 9999, which the form
// cannot hold, give its first or last second.
std::string FormatHttpDate(std::int64_t seconds);

}  // namespace nubrik::http
