// A TCP port as people write one, in a URL or on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nubrik {

// Decimal digits only, 1 to 65535; nothing for anything else.
std::optional<std::uint16_t> ParsePortNumber(std::string_view text);

}  // namespace nubrik
