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

}  // namespace nubrik::http
