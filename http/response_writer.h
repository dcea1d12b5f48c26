// The response header: the status line, then Connection, Content-Type (when
// set), Content-Length (when set), the lines of an answer with a file (when
// set) and Server, in this order, and no other line.
#pragma once

#include <string>

namespace nubrik::http {

class ResponseInfo;

std::string FormatHeader(const ResponseInfo& response);

// The reason phrase that goes with a status code.
const char* ReasonTextFor(int statusCode);

}  // namespace nubrik::http
