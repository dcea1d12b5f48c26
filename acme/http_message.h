// The HTTPS transport's wire format, as pure functions: the URL's parts,
// the request's bytes and the response's parsing (Content-Length, chunked,
// or up to the end of the connection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "acme/acme_transport.h"

namespace nubrik::acme {

struct HttpsUrl {
  std::string Host;  // an IPv6 literal without its brackets
  std::uint16_t Port = 443;
  std::string Target;  // the path and query, "/" at least
  bool HostIsAddress = false;
};
// Only "https://" URLs; nothing for any other or a malformed one.
std::optional<HttpsUrl> ParseHttpsUrl(std::string_view url);

std::string FormatRequest(std::string_view method, const HttpsUrl& url,
                          std::string_view contentType, std::string_view body);

enum class ParseState { kIncomplete, kComplete, kMalformed };
// Parses what has arrived so far. `ended`: the connection is closed, so a
// body without a length ends here. `noBody`: the answer to HEAD.
ParseState ParseResponse(std::string_view received, bool ended, bool noBody,
                         TransportResponse* response);

}  // namespace nubrik::acme
