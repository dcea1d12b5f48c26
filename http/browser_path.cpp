/*
 * Screens out pure ASCII paths before converting, so a returned path differs from the one given:
 * "/a.txt" yields nothing, as its bytes need no conversion.
 */
#include "http/browser_path.h"

#include <algorithm>

#include "platform/code_page.h"

namespace nubrik::http {

std::optional<std::string> BrowserPathInCodePage(const std::string& documentPath) {
  const bool nonAscii = std::any_of(documentPath.begin(), documentPath.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!nonAscii) return std::nullopt;
  std::string converted;
  if (!platform::Utf8ToAnsiExact(documentPath, &converted) || converted == documentPath) {
    return std::nullopt;
  }
  return converted;
}

}  // namespace nubrik::http
