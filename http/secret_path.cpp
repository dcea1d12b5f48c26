#include "http/secret_path.h"

#include <algorithm>

#include "common/secret_token.h"
#include "platform/text.h"

namespace nubrik::http {

SecretPath SplitAtSecret(std::string_view documentPath, std::string_view token) {
  SecretPath split;
  split.Rest = documentPath;
  if (token.empty()) {
    split.Open = true;
    return split;
  }
  if (!documentPath.starts_with('/')) return split;
  // Where the first segment ends depends only on what the client sent.
  const std::size_t end = std::min(documentPath.find('/', 1), documentPath.size());
  if (!IsSameSecret(documentPath.substr(1, end - 1), token)) return split;
  split.TokenSent = true;
  split.Rest = documentPath.substr(end);
  // "/TOKEN" alone names nothing: the index is "/TOKEN/".
  split.Open = !split.Rest.empty();
  return split;
}

std::string WithTokenHidden(std::string_view shownPath, std::string_view token) {
  if (token.empty()) return std::string(shownPath);
  std::string shown;
  shown.reserve(shownPath.size());
  std::size_t position = 0;
  // Character by character: in a double-byte code page the trail byte of a
  // name's character may be an ASCII letter, which must not start a match.
  while (position < shownPath.size()) {
    if (shownPath.compare(position, token.size(), token) == 0) {
      shown += kHiddenToken;
      position += token.size();
      continue;
    }
    const std::size_t length = platform::CharLengthAt(shownPath, position);
    shown.append(shownPath, position, length);
    position += length;
  }
  return shown;
}

}  // namespace nubrik::http
