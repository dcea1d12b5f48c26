// Request paths as browsers send them. A browser sends a path's non-ASCII
// characters percent-encoded as UTF-8, whatever the page's character set or
// the system's code page, while keys and the log are in the ANSI code page;
// compared byte for byte, every non-ASCII name would be answered 404.
#pragma once

#include <optional>
#include <string>

namespace nubrik::http {

// The decoded path converted to the ANSI code page, when it is valid UTF-8
// with non-ASCII characters that the code page holds exactly; nothing when
// it is not, or when the conversion changes nothing (a UTF-8 system).
std::optional<std::string> BrowserPathInCodePage(const std::string& documentPath);

}  // namespace nubrik::http
