/*
 * Builds links from a LinkAddress and a key. Scheme, host, port and secret come first, then the
 * key as EncodedKeyPath rewrites it. The overloads that take an address and a port wrap them in a
 * LinkAddress, whose defaults give http and no secret.
 */
#include "reach/file_url.h"

#include <cstring>

#include "common/percent_encoding.h"
#include "common/url_host.h"
#include "platform/text.h"

namespace nubrik {
namespace {

bool NeedsEncoding(unsigned char c) {
  // The percent sign is in the set, so a literal %2F in a key goes out as %252F and decodes back
  // to itself.
  return c <= 0x20 || c == 0x7F || (c < 0x80 && std::strchr("\"#%<>?[\\]^`{|}", c) != nullptr);
}

// The key's URL form, encoded: separators become "/" ("%2F" after a "..").
std::string EncodedKeyPath(const std::string& key) {
  std::string out;
  out.reserve(key.size() + key.size() / 4);
  std::size_t segmentStart = 0;
  std::size_t position = 0;
  while (position < key.size()) {
    // Longer characters are copied whole, so a byte inside one that equals the separator is not
    // taken for it.
    const std::size_t length = platform::CharLengthAt(key, position);
    const unsigned char c = static_cast<unsigned char>(key[position]);
    if (length == 1 && c == static_cast<unsigned char>(platform::kPathSeparator)) {
      // With "/" as separator, "a/../b" becomes "a/..%2Fb", while "x../b" keeps its "/" because
      // that segment has three characters.
      const bool afterDotDot =
          position - segmentStart == 2 && key.compare(segmentStart, 2, "..") == 0;
      out += afterDotDot ? "%2F" : "/";
      segmentStart = position + 1;
    } else if (length == 1 && NeedsEncoding(c)) {
      AppendPercentEncoded(out, c);
    } else {
      out.append(key, position, length);
    }
    position += length;
  }
  return out;
}

}  // namespace

std::string MakeFileURL(const std::string& address, std::uint16_t port, const std::string& key) {
  return MakeFileURL(LinkAddress{address, port}, key);
}

std::string MakeAllFileURLs(const std::string& address, std::uint16_t port,
                            const std::vector<std::string>& keys) {
  return MakeAllFileURLs(LinkAddress{address, port}, keys);
}

std::string MakeFileURL(const LinkAddress& link, const std::string& key) {
  // An IPv6 host without its brackets would read as a host and a port.
  std::string url = (link.Https ? "https://" : "http://") + UrlHost(link.Host);
  if (link.Port != (link.Https ? 443 : 80)) url += ":" + std::to_string(link.Port);
  url += "/";
  // The token's characters never need encoding.
  if (!link.Secret.empty()) url += link.Secret + "/";
  return url + EncodedKeyPath(key);
}

std::string MakeAllFileURLs(const LinkAddress& link, const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += MakeFileURL(link, key) + "\r\n";
  // Without the check, an empty list would make size() - 2 wrap around to a huge length.
  if (!text.empty()) text.resize(text.size() - 2);
  return text;
}

}  // namespace nubrik
