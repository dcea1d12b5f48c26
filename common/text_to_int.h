#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nubrik {

// Converts a text to a signed 32-bit integer, or nothing when it does not
// convert. Leading blanks (0x20 only) are skipped; a sign may follow, and then
// only decimal digits; without a sign "$", "x", "X", "0x" or "0X" starts a
// hexadecimal number of at most 8 significant digits (80000000..FFFFFFFF give
// the negative values of that bit pattern); otherwise decimal digits, never
// octal. Nothing may follow the digits, trailing blanks included.
std::optional<std::int32_t> TextToInt(std::string_view text);

}  // namespace nubrik
