/*
 * Reads strict decimal numbers and dotted IPv4 addresses. ReadPlainDottedQuad splits the text at
 * its three dots, runs each part through ParseDecimal with a limit of 255 and shifts the octets
 * together. A failure at any step gives nothing, never a partial value.
 */
#include "common/plain_numbers.h"

namespace nubrik {

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: with max 255, "256" stops at its last digit because 25 > (255 -
    // 6) / 10 = 24, while "255" passes with 25 against 25.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::array<std::string_view, 4>> SplitDottedQuad(std::string_view text) {
  std::array<std::string_view, 4> parts;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    parts[i] = text.substr(0, dot);
    text.remove_prefix(dot + 1);
  }
  if (text.find('.') != std::string_view::npos) return std::nullopt;
  parts[3] = text;
  return parts;
}

std::optional<PlainDottedQuad> ReadPlainDottedQuad(std::string_view text) {
  const auto parts = SplitDottedQuad(text);
  if (!parts) return std::nullopt;
  PlainDottedQuad quad{0, false};
  for (std::string_view part : *parts) {
    if (part.size() > 3) return std::nullopt;
    const auto octet = ParseDecimal(part, 255);
    if (!octet) return std::nullopt;
    // "010" still counts as decimal 10 here; the flag leaves the decision to the caller.
    if (part.size() > 1 && part[0] == '0') quad.leadingZero = true;
    quad.value = (quad.value << 8) | static_cast<std::uint32_t>(*octet);
  }
  return quad;
}

}  // namespace nubrik
