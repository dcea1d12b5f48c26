#include "reach/address_lookup.h"

#include "common/plain_numbers.h"
#include "common/text_to_int.h"
#include "settings/server_settings.h"

namespace nubrik {
namespace {

std::string TrimControls(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
  return text.substr(first, last - first);
}

bool IsOctet(std::string_view part) {
  auto value = TextToInt(part);
  return value && *value >= 0 && *value <= 255;
}

}  // namespace

std::string FetchGlobalIP() { return FetchGlobalIP(HttpClientLimits()); }

std::string FetchGlobalIP(const HttpClientLimits& limits) {
  try {
    HttpClient client(limits);
    return TrimControls(client.Get(ServerSettings.GetIPURL));
  } catch (...) {
    // Every failure means the same to the callers: no address.
    return std::string();
  }
}

bool IsIPv4Address(std::string_view text) {
  // A fourth dot leaves a last part that does not convert, so exactly three.
  const auto parts = SplitDottedQuad(text);
  if (!parts) return false;
  for (std::string_view part : *parts) {
    if (!IsOctet(part)) return false;
  }
  return true;
}

}  // namespace nubrik
