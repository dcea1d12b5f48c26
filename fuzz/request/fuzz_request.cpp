// Drives the server's own request reading and DocumentPath derivation with
// arbitrary bytes. The first byte chooses how the bytes arrive (piece size)
// and how tight the limits are, so the piece boundaries and every limit are
// explored too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "http/byte_source.h"
#include "http/document_path.h"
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
  }
  CheckDocumentPath(std::string_view(bytes, count));
  return 0;
}
