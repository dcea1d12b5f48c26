// Reads one request: the request line, the header lines up to the first empty
// line, and the body, which is read and discarded in pieces: as many bytes as
// "Content-Length" says, a chunked body up to its last chunk, or for a POST
// without either everything until the client ends its sending direction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "http/byte_source.h"
#include "http/server_limits.h"

namespace nubrik::http {

// The longest "Range" or "If-Range" value kept. One range of any file
// ("bytes=FIRST-LAST"), an ETag of ours or an HTTP date fit many times over;
// anything longer could never be honoured.
inline constexpr std::size_t kMaxKeptValueBytes = 128;

struct Request {
  std::string method;  // first word of the request line, ASCII letters upper-cased
  std::string target;  // between the first and the last blank; may be empty
  // "Range" and "If-Range" without the blanks around them, when each came in
  // one line short enough to be honoured; otherwise (several lines, an
  // over-long value) neither is kept, and the answer is the whole file.
  std::optional<std::string> range;
  std::optional<std::string> ifRange;
};

// False when the request is malformed (a request line without a blank, a body
// framed by a coding other than chunked, a broken chunk), breaks off, or goes
// beyond `limits`; nothing is to be answered then.
bool ReadRequest(ByteSource& source, const ServerLimits& limits, Request* request);

// Splits a request line (without its line end). False when it has no blank.
bool ParseRequestLine(const std::string& line, Request* request);

}  // namespace nubrik::http
