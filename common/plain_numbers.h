// Numbers as people type them where no other form is allowed: decimal digits
// on the command line, and IPv4 addresses in the dotted form that browsers
// and routers write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nubrik {

// Decimal digits only (at least one), at most `max`; nothing for any other
// text or a value beyond it.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max);

// The four parts of a text with exactly three dots (parts may be empty), or
// nothing. Each reader of dotted quads applies its own rule to the parts.
std::optional<std::array<std::string_view, 4>> SplitDottedQuad(std::string_view text);

struct PlainDottedQuad {
  std::uint32_t value;  // the address, first part highest
  bool leadingZero;     // a part such as "010", which browsers read as octal
};
// Four parts of one to three decimal digits, each 0 to 255.
std::optional<PlainDottedQuad> ReadPlainDottedQuad(std::string_view text);

}  // namespace nubrik
