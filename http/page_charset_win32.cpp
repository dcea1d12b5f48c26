// The Windows side of the page's character set: the ANSI code page's name,
// which the platform knows.
#ifdef _WIN32
#include <string>

#include "http/page_charset.h"
#include "platform/code_page.h"

namespace nubrik::http {

const char* PageCharsetName() {
  static const std::string name = platform::AnsiCharsetName();
  return name.c_str();
}

}  // namespace nubrik::http
#endif
