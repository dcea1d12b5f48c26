#include "client/http_client_url.h"

#include <algorithm>
#include <string_view>

#include "client/http_client_error.h"
#include "common/percent_encoding.h"
#include "common/port_number.h"
#include "common/url_host.h"

namespace nubrik {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower;
}

// Bytes that cannot stand in a request line (blanks, controls, bytes of a
// multibyte character) are sent percent-encoded; everything else as given.
std::string EncodeTarget(std::string_view target) {
  std::string encoded;
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      AppendPercentEncoded(encoded, byte);
    } else {
      encoded += c;
    }
  }
  return encoded;
}

}  // namespace

HttpUrl ParseHttpUrl(const std::string& url, platform::IpFamily family) {
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) throw HttpClientError("URL without a scheme");
  const std::string scheme = Lower(std::string_view(url).substr(0, schemeEnd));
  if (scheme == "https") throw HttpClientError("https is not supported");

  std::string_view rest = std::string_view(url).substr(schemeEnd + 3);
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // A fragment is the browser's business and never sent.
  if (std::size_t hash = target.find('#'); hash != std::string_view::npos) {
    target = target.substr(0, hash);
  }
  // A user name and password are cut off and not sent. The last @ counts, so one inside the
  // password does not end up in the host.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view bracketed;
  if (!authority.empty() && authority.front() == '[') {
    if (family != platform::IpFamily::kV6) throw HttpClientError("IPv6 address in URL");
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw HttpClientError("invalid host in URL");
    // From "[2001:db8::1]:8080" this keeps 2001:db8::1, and authority is later left with ":8080",
    // so that the address's own colons are not taken for the port's.
    bracketed = authority.substr(1, close - 1);
    if (!platform::IsIPv6Address(std::string(bracketed))) {
      throw HttpClientError("invalid host in URL");
    }
    // What follows the brackets is the port, if anything.
    authority = authority.substr(close + 1);
    if (!authority.empty() && authority.front() != ':') {
      throw HttpClientError("invalid host in URL");
    }
  }

  HttpUrl result;
  std::string_view host = bracketed.empty() ? authority : bracketed;
  std::size_t colon = authority.rfind(':');
  bool hasPort = colon != std::string_view::npos;
  if (hasPort) {
    if (bracketed.empty()) host = authority.substr(0, colon);
    std::string_view portText = authority.substr(colon + 1);
    // Text longer than the five digits of 65535 is refused unparsed, even if the excess is only
    // leading zeros.
    const std::optional<std::uint16_t> port =
        portText.size() > 5 ? std::nullopt : ParsePortNumber(portText);
    if (!port) throw HttpClientError("invalid port in URL");
    result.port = *port;
  } else if (scheme != "http") {
    // Only the missing port is refused here: another scheme that names a port passes, and is then
    // spoken to in plain HTTP.
    throw HttpClientError("unknown scheme without a port");
  }
  if (host.empty()) throw HttpClientError("URL without a host");
  // Keeps blanks and line ends out of the Host header, where they would break up the request.
  if (std::any_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20; })) {
    throw HttpClientError("invalid host in URL");
  }
  result.host = host;
  std::string path(target);
  // A query right after the host gets its slash: "?x=1" becomes "/?x=1".
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  result.target = EncodeTarget(path);
  return result;
}

std::string BuildGetRequest(const HttpUrl& url) {
  std::string request = "GET " + url.target + " HTTP/1.1\r\n";
  request += "Host: " + UrlHost(url.host);
  if (url.port != 80) request += ":" + std::to_string(url.port);
  request += "\r\n";
  request += "Accept: text/html, */*\r\n";
  // ResponseReader does not decompress, so the body is asked for as it is.
  request += "Accept-Encoding: identity\r\n";
  request += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  request += "\r\n";
  return request;
}

}  // namespace nubrik
