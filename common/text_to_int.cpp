/*
 * Picks a number base from the first characters after the blanks, then hands the remaining digits
 * to one of two strict parsers. Both refuse an empty digit string, so a lone "-" or "0x" gives
 * nothing.
 */
#include "common/text_to_int.h"

#include "common/percent_encoding.h"

namespace nubrik {
namespace {

std::optional<std::int32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  int significant = 0;
  for (char c : digits) {
    int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    // Leading zeros do not count, so "000000001F" is 31; a ninth significant digit would push bits
    // out of the 32-bit value.
    if (significant > 0 || digit != 0) ++significant;
    if (significant > 8) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseDecimal(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  // The negative side reaches one further: "-2147483648" converts, "2147483648" does not.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::optional<std::int32_t> TextToInt(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && text[position] == ' ') ++position;
  std::string_view rest = text.substr(position);
  if (rest.empty()) return std::nullopt;
  // A sign commits the text to decimal, so "-$10" fails at the "$".
  if (rest[0] == '-' || rest[0] == '+') return ParseDecimal(rest.substr(1), rest[0] == '-');
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') return ParseHex(rest.substr(1));
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    return ParseHex(rest.substr(2));
  }
  return ParseDecimal(rest, false);
}

}  // namespace nubrik
