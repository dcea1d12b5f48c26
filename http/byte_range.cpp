#include "http/byte_range.h"

#include <limits>

#include "platform/ascii_text.h"

namespace nubrik::http {
namespace {

constexpr RangeChoice kWhole{};
constexpr RangeChoice kUnsatisfiable{RangeChoice::Kind::kUnsatisfiable, 0, 0};

// One or more decimal digits. A number beyond 64 bits is taken as the largest
// one: still a position past any file's end, still a suffix longer than it.
std::optional<std::uint64_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// The only non-empty element of a comma-separated list; none when there is
// none or more than one. Empty elements are allowed in HTTP lists.
std::optional<std::string_view> SoleElement(std::string_view list) {
  std::optional<std::string_view> sole;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view element = platform::TrimBlanks(list.substr(0, comma));
    if (!element.empty()) {
      if (sole) return std::nullopt;
      sole = element;
    }
    if (comma == std::string_view::npos) return sole;
    list.remove_prefix(comma + 1);
  }
}

RangeChoice Part(std::uint64_t first, std::uint64_t last) {
  return {RangeChoice::Kind::kPart, first, last};
}

}  // namespace

RangeChoice ParseRange(std::string_view value, std::uint64_t size) {
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos ||
      !platform::EqualAsciiIgnoringCase(value.substr(0, equals), "bytes")) {
    return kWhole;
  }
  const std::optional<std::string_view> spec = SoleElement(value.substr(equals + 1));
  if (!spec) return kWhole;
  const std::size_t dash = spec->find('-');
  if (dash == std::string_view::npos) return kWhole;
  const std::string_view firstText = spec->substr(0, dash);
  const std::string_view lastText = spec->substr(dash + 1);

  if (firstText.empty()) {
    // The last `suffix` bytes; a suffix of 0 bytes, or any suffix of an
    // empty file, starts at the end.
    const std::optional<std::uint64_t> suffix = ParseDigits(lastText);
    if (!suffix) return kWhole;
    if (*suffix == 0 || size == 0) return kUnsatisfiable;
    return Part(*suffix >= size ? 0 : size - *suffix, size - 1);
  }
  const std::optional<std::uint64_t> first = ParseDigits(firstText);
  if (!first) return kWhole;
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (!lastText.empty()) {
    const std::optional<std::uint64_t> given = ParseDigits(lastText);
    if (!given || *given < *first) return kWhole;
    last = *given;
  }
  if (*first >= size) return kUnsatisfiable;
  return Part(*first, last < size ? last : size - 1);
}

RangeChoice ChooseRange(const std::optional<std::string>& range,
                        const std::optional<std::string>& ifRange, std::uint64_t size,
                        const FileValidators& validators) {
  if (!range) return kWhole;
  // Only our strong ETag, compared as sent (a weak tag "W/..." never
  // matches), vouches for the client's bytes. A date never does: it holds
  // whole seconds, a file may change twice within one, and copies, archives
  // and FAT volumes set times by hand or in steps of two seconds, so two
  // versions can share a date. HTTP honours a date only where the server
  // knows that cannot have happened, which a file server never does.
  if (ifRange && *ifRange != validators.eTag) return kWhole;
  return ParseRange(*range, size);
}

std::string ContentRangeOf(const RangeChoice& choice, std::uint64_t size) {
  if (choice.kind == RangeChoice::Kind::kPart) {
    return "bytes " + std::to_string(choice.first) + "-" + std::to_string(choice.last) + "/" +
           std::to_string(size);
  }
  return "bytes */" + std::to_string(size);
}

}  // namespace nubrik::http
