// Which bytes of a published file an answer sends, from the request's
// "Range" and "If-Range" headers, so that a download cut off can go on where
// it stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/file_validators.h"

namespace nubrik::http {

struct RangeChoice {
  enum class Kind {
    kWhole,          // 200 with the whole file
    kPart,           // 206 with the bytes first to last
    kUnsatisfiable,  // 416: the range starts at or after the end
  };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;  // kPart: the first and the last byte sent
  std::uint64_t last = 0;
  bool operator==(const RangeChoice&) const = default;
};

// One "bytes=" range ("first-last", "first-" or "-suffix") of a file of
// `size` bytes. A malformed value, another unit or more than one range asks
// for the whole file, as HTTP allows.
RangeChoice ParseRange(std::string_view value, std::uint64_t size);

// The range counts only when "If-Range" is absent or matches the ETag:
// otherwise the client may hold bytes of another version and gets the whole
// file. A date in If-Range counts as weak, so it always gets the whole file.
RangeChoice ChooseRange(const std::optional<std::string>& range,
                        const std::optional<std::string>& ifRange, std::uint64_t size,
                        const FileValidators& validators);

// The "Content-Range" value: "bytes first-last/size" for a part,
// "bytes */size" for an unsatisfiable range.
std::string ContentRangeOf(const RangeChoice& choice, std::uint64_t size);

}  // namespace nubrik::http
