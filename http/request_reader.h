// Reads one request: the request line, the header lines up to the first empty
// line, and the body, which is read and discarded in pieces.
#pragma once

#include <optional>
#include <string>

#include "http/byte_source.h"
#include "http/server_limits.h"

namespace nubrik::http {

struct Request {
  std::string method;  // first word of the request line, ASCII letters upper-cased
  std::string target;  // between the first and the last blank; may be empty
  // Header values without the blanks around them; several lines of one name
  // are joined by ", ", as HTTP combines them.
  std::optional<std::string> range;
  std::optional<std::string> ifRange;
};

// False when the request is malformed (a request line without a blank), breaks
// off, or goes beyond `limits`; nothing is to be answered then.
bool ReadRequest(ByteSource& source, const ServerLimits& limits, Request* request);

// Splits a request line (without its line end). False when it has no blank.
bool ParseRequestLine(const std::string& line, Request* request);

}  // namespace nubrik::http
