// libFuzzer target for the address lookup's response reader: status lines,
// headers, interim answers, and every body framing, arriving in pieces.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/http_client_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the bytes are split into receives, so that
  // every state sees input ending at every point.
  const std::size_t piece = static_cast<std::size_t>(data[0] % 64) + 1;
  const bool closeAtEnd = (data[0] & 0x40) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  nubrik::ResponseReader reader;
  try {
    while (!bytes.empty()) {
      const std::size_t take = bytes.size() < piece ? bytes.size() : piece;
      reader.Feed(bytes.substr(0, take));
      bytes.remove_prefix(take);
    }
    if (closeAtEnd) reader.FinishAtClose();
  } catch (const nubrik::HttpClientError&) {
    return 0;
  }
  if (reader.Body().size() > nubrik::kMaxResponseBody) __builtin_trap();
  if (reader.Done() && (reader.Status() < 200 || reader.Status() > 999)) __builtin_trap();
  return 0;
}
