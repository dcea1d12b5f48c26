// The request target turned into DocumentPath: query cut off, backslashes
// turned into slashes, the absolute form's scheme and authority dropped,
// percent sequences decoded.
#pragma once

#include <string>
#include <string_view>

namespace nubrik::http {

std::string DocumentPath(std::string_view target);

// Replaces every "%" followed by two hexadecimal digits by the byte they
// spell. A "%" without two hexadecimal digits after it stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace nubrik::http
