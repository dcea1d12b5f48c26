#include "http/secret_path.h"

#include <algorithm>

#include "common/secret_token.h"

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
  // Bytes, not characters: the token's bytes that follow a double-byte
  // character's lead byte would still read as most of the token.
  std::size_t from = 0;
  for (std::size_t at = shownPath.find(token); at != std::string_view::npos;
       at = shownPath.find(token, from)) {
    shown.append(shownPath, from, at - from);
    shown += kHiddenToken;
    from = at + token.size();
  }
  shown.append(shownPath, from);
  return shown;
}

}  // namespace nubrik::http
