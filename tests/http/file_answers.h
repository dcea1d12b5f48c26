// The exact answers with a published file, made from the file as it is on
// the disk now: whole, a part, or a range that starts past its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/exchange.h"
#include "http/file_validators.h"
#include "platform/file_system.h"

namespace nubrik::testing {

// Sends the file at `path` as the request handler sends a published one:
// opened through the platform, its body from the open file.
inline void SendFileAt(http::ResponseInfo& response, const std::string& path) {
  std::unique_ptr<platform::InputFile> file = platform::Files().OpenForReading(path);
  if (!file) throw http::FileOpenError(http::FileOpenMessage(path));
  response.SendFile(*file);
}

// The validator lines that every answer with the file at `path` carries.
inline std::string ValidatorLines(const std::string& path) {
  std::unique_ptr<platform::InputFile> file = platform::NativeFiles().OpenForReading(path);
  if (!file) return "(cannot open " + path + ")";
  const http::FileValidators validators = http::ValidatorsOf(file->Size(), file->Stamp());
  return "Accept-Ranges: bytes\r\nLast-Modified: " + validators.lastModified +
         "\r\nETag: " + validators.eTag + "\r\n";
}

inline std::string ContentOf(const std::string& path) {
  std::string content;
  if (!platform::NativeFiles().ReadWholeFile(path, &content)) return "(cannot read " + path + ")";
  return content;
}

inline std::string FileAnswer(const std::string& path) {
  const std::string content = ContentOf(path);
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: " +
         std::to_string(content.size()) + "\r\n" + ValidatorLines(path) +
         "Server: Indy/10.0.52\r\n\r\n" + content;
}

inline std::string PartAnswer(const std::string& path, std::size_t first, std::size_t last) {
  const std::string content = ContentOf(path);
  return "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n"
         "Content-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(last - first + 1) + "\r\nContent-Range: bytes " + std::to_string(first) +
         "-" + std::to_string(last) + "/" + std::to_string(content.size()) + "\r\n" +
         ValidatorLines(path) + "Server: Indy/10.0.52\r\n\r\n" +
         content.substr(first, last - first + 1);
}

inline std::string UnsatisfiableAnswer(std::uint64_t size) {
  return "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\nContent-Length: 0\r\n"
         "Content-Range: bytes */" +
         std::to_string(size) + "\r\nServer: Indy/10.0.52\r\n\r\n";
}

// A file just over 4 GiB: zeros, then "tail!" as its last five bytes.
inline constexpr std::uint64_t kBigFileSize = (4ull << 30) + 5;

// Ranges of that file that only 64-bit offsets read right.
struct BigFileRange {
  std::string range;         // the "Range" value
  std::string contentRange;  // the answer's "Content-Range"
  std::string body;
};
inline std::vector<BigFileRange> RangesOfTheBigFile() {
  const std::string size = std::to_string(kBigFileSize);
  return {
      {"bytes=4294967296-", "bytes 4294967296-4294967300/" + size, "tail!"},
      {"bytes=-3", "bytes 4294967298-4294967300/" + size, "il!"},
      {"bytes=4294967294-4294967297", "bytes 4294967294-4294967297/" + size,
       std::string(2, '\0') + "ta"},
  };
}

}  // namespace nubrik::testing
