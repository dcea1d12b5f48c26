#include "http/document_path.h"

#include "common/percent_encoding.h"
#include "platform/text.h"

namespace nubrik::http {
std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = HexDigitValue(text[i + 1]);
      int low = HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

std::string DocumentPath(std::string_view target) {
  std::string_view withoutQuery = target.substr(0, target.find('?'));
  if (withoutQuery == "*") return "*";

  // A trail byte of a double-byte character may equal the backslash; it is
  // part of the character and stays.
  std::string path(withoutQuery);
  for (std::size_t i = 0; i < path.size();) {
    std::size_t length = platform::CharLengthAt(path, i);
    if (length == 1 && path[i] == '\\') path[i] = '/';
    i += length;
  }

  std::size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    std::size_t slash = path.find('/', scheme + 3);
    if (slash == std::string::npos) {
      path = "/";
    } else {
      path.erase(0, slash);
      // In this form "#" starts a fragment, which belongs to no path.
      std::size_t fragment = path.find('#', path.rfind('/'));
      if (fragment != std::string::npos) path.erase(fragment);
    }
  }
  return PercentDecode(path);
}

}  // namespace nubrik::http
