// The response header: the status line, then Connection, Content-Type (when
// set), Content-Length (when set) and Server, in this order, and no other line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nubrik::http {

std::string FormatHeader(int statusCode, const std::string& reasonText,
                         const std::string& contentType,
                         const std::optional<std::int64_t>& contentLength);

// The reason phrase that goes with a status code.
const char* ReasonTextFor(int statusCode);

}  // namespace nubrik::http
