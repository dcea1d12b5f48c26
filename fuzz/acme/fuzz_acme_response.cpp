// libFuzzer target for the ACME transport's wire format: the response parser
// fed what has arrived so far, piece by piece as receives bring it, and the
// URL splitter on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acme/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the size of the pieces, whether the connection
  // closes at the end, and whether the request was HEAD.
  const std::size_t piece = static_cast<std::size_t>(data[0] % 32) + 1;
  const bool closeAtEnd = (data[0] & 0x40) != 0;
  const bool head = (data[0] & 0x80) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  using nubrik::acme::ParseState;
  std::string received;
  nubrik::acme::TransportResponse response;
  ParseState state = ParseState::kIncomplete;
  for (std::size_t at = 0; at < bytes.size() && state == ParseState::kIncomplete; at += piece) {
    received.append(bytes.substr(at, piece));
    const bool ended = closeAtEnd && at + piece >= bytes.size();
    state = nubrik::acme::ParseResponse(received, ended, head, &response);
  }
  if (state == ParseState::kComplete) {
    // A body is never more than what arrived, and a status has three digits.
    if (response.Body.size() > received.size()) __builtin_trap();
    if (response.Status < 100 || response.Status > 999) __builtin_trap();
  }

  const auto url = nubrik::acme::ParseHttpsUrl(bytes);
  if (url) {
    if (url->Host.empty() || url->Port == 0 || url->Target.empty() || url->Target[0] != '/') {
      __builtin_trap();
    }
    (void)nubrik::acme::FormatRequest("POST", *url, "application/jose+json", "{}");
  }
  return 0;
}
