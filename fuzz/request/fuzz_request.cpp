// Drives the server's own request reading, DocumentPath derivation, and the
// "Range" and HTTP date rules with arbitrary bytes. The first byte chooses how the bytes arrive
// (piece size) and how tight the limits are, so the piece boundaries and every limit are explored
// too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "http/byte_range.h"
#include "http/byte_source.h"
#include "http/document_path.h"
#include "http/file_validators.h"
#include "http/request_reader.h"

namespace {

class FuzzSource final : public nubrik::http::ByteSource {
 public:
  FuzzSource(const char* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  std::int64_t Read(char* buffer, std::size_t size, int) override {
    std::size_t count = size_ - position_;
    if (count > size) count = size;
    if (count > piece_) count = piece_;
    std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    return static_cast<std::int64_t>(count);
  }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t position_ = 0;
};

void CheckDocumentPath(std::string_view target) {
  std::string path = nubrik::http::DocumentPath(target);
  // Decoding only shortens; the absolute form without a path gives "/".
  if (path.size() > target.size() && path != "/") __builtin_trap();
  if (path.find('\\') != std::string::npos && target.find('%') == std::string_view::npos) {
    __builtin_trap();  // every backslash was turned into a slash
  }
}

// A part lies inside the file; an unsatisfiable range is one of a file that
// has bytes only when it names none of them.
void CheckRange(const nubrik::http::RangeChoice& choice, std::uint64_t size) {
  using Kind = nubrik::http::RangeChoice::Kind;
  if (choice.kind == Kind::kPart && !(choice.first <= choice.last && choice.last < size)) {
    __builtin_trap();
  }
  if (nubrik::http::ContentRangeOf(choice, size).rfind("bytes ", 0) != 0) __builtin_trap();
}

void CheckRanges(std::string_view value, const std::optional<std::string>& ifRange) {
  static constexpr std::uint64_t kSizes[] = {0, 1, 1000, (4ull << 30) + 5, UINT64_MAX};
  const nubrik::http::FileValidators validators{"\"t\"", "Sun, 06 Nov 1994 08:49:37 GMT"};
  for (std::uint64_t size : kSizes) {
    CheckRange(nubrik::http::ParseRange(value, size), size);
    CheckRange(nubrik::http::ChooseRange(std::string(value), ifRange, size, validators), size);
  }
}

// Every time, however far out, gives a date of the one fixed length.
void CheckDate(const char* bytes, std::size_t count) {
  std::int64_t seconds = 0;
  std::memcpy(&seconds, bytes, count < sizeof seconds ? count : sizeof seconds);
  if (nubrik::http::FormatHttpDate(seconds).size() != 29) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned shape = data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t count = size - 1;

  nubrik::http::ServerLimits limits;
  if (shape & 0x80) {
    limits.maxLineBytes = 16 + (shape & 0x3F);
    limits.maxHeaderLines = shape & 0x07;
  }
  const std::size_t piece = (shape & 0x40) ? 1 + (shape & 0x0F) : 4096;
  FuzzSource source(bytes, count, piece);
  nubrik::http::Request request;
  if (nubrik::http::ReadRequest(source, limits, &request)) {
    if (request.method.find(' ') != std::string::npos) __builtin_trap();
    CheckDocumentPath(request.target);
    // However many header lines came, what is kept stays small.
    for (const auto* kept : {&request.range, &request.ifRange}) {
      if (*kept && (*kept)->size() > nubrik::http::kMaxKeptValueBytes) __builtin_trap();
    }
    if (request.range) CheckRanges(*request.range, request.ifRange);
  }
  CheckDocumentPath(std::string_view(bytes, count));
  CheckRanges(std::string_view(bytes, count), std::nullopt);
  CheckDate(bytes, count);
  return 0;
}
