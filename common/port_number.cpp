/*
 * Narrows a decimal text to a port; the limit of 65535 ensures that the cast loses nothing.
 */
#include "common/port_number.h"

#include "common/plain_numbers.h"

namespace nubrik {

std::optional<std::uint16_t> ParsePortNumber(std::string_view text) {
  const auto value = ParseDecimal(text, 65535);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace nubrik
