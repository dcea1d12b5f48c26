/*
 * Parses https URLs, writes HTTP/1.1 requests and reads responses, working on text alone without
 * touching a connection. ParseHttpsUrl yields the parts from which FormatRequest builds the
 * request line and the Host header. ParseResponse is given the bytes received so far, from the
 * start each time, and says whether the answer is complete, needs more bytes or is malformed. It
 * keeps nothing between calls. Since requests ask for "Connection: close", the end of the
 * connection can mark the end of a body.
 */
#include "acme/http_message.h"

#include <charconv>

namespace nubrik::acme {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Accepts only text that is a number from end to end: "1a" in base 16 is 26, while "", "12x", "+5"
// and values beyond 64 bits fail.
bool ParseNumber(std::string_view text, int base, std::uint64_t* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// A colon can only come from an IPv6 address here, as the port has been split off already.
// Otherwise digits and dots alone count as an address, so "files.example.org" fails at its first
// letter.
bool IsAddressText(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  for (char c : host) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return !host.empty();
}

// Decodes a chunked body that starts at `body`.
ParseState ParseChunked(std::string_view body, std::string* decoded) {
  // Decoding restarts from the first chunk on each call, so what an incomplete earlier call left
  // behind must go.
  decoded->clear();
  std::size_t position = 0;
  for (;;) {
    const std::size_t lineEnd = body.find("\r\n", position);
    if (lineEnd == std::string_view::npos) return ParseState::kIncomplete;
    std::string_view sizeText = body.substr(position, lineEnd - position);
    // Anything after a semicolon is a chunk extension and is ignored: "1a;x=y" is a chunk of 26
    // bytes.
    sizeText = Trim(sizeText.substr(0, sizeText.find(';')));
    std::uint64_t size = 0;
    if (!ParseNumber(sizeText, 16, &size)) return ParseState::kMalformed;
    position = lineEnd + 2;
    if (size == 0) {
      // Trailer lines, then an empty line.
      for (;;) {
        const std::size_t trailerEnd = body.find("\r\n", position);
        if (trailerEnd == std::string_view::npos) return ParseState::kIncomplete;
        if (trailerEnd == position) return ParseState::kComplete;
        position = trailerEnd + 2;
      }
    }
    // Written with subtraction because size + 2 could wrap around for a huge chunk size.
    // `position` never exceeds body.size() here. The 2 stands for the line end that must follow
    // the data.
    if (size > body.size() - position || body.size() - position - size < 2) {
      return ParseState::kIncomplete;
    }
    decoded->append(body.substr(position, size));
    position += size;
    if (body.substr(position, 2) != "\r\n") return ParseState::kMalformed;
    position += 2;
  }
}

}  // namespace

std::optional<HttpsUrl> ParseHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || Lower(url.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  const std::size_t authorityEnd = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, authorityEnd);
  std::string_view rest = authorityEnd == std::string_view::npos ? "" : url.substr(authorityEnd);
  rest = rest.substr(0, rest.find('#'));
  // User information before the host is not supported, so such a URL is refused rather than
  // misread.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  HttpsUrl parsed;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The host is stored without brackets; FormatRequest puts them back. For "[2001:db8::2]:8443"
    // the host is "2001:db8::2" and the port text "8443".
    parsed.Host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    parsed.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    if (parsed.Host.find(':') != std::string::npos) return std::nullopt;
  }
  if (parsed.Host.empty()) return std::nullopt;
  if (!portText.empty()) {
    std::uint64_t port = 0;
    if (!ParseNumber(portText, 10, &port) || port == 0 || port > 65535) return std::nullopt;
    parsed.Port = static_cast<std::uint16_t>(port);
  }
  parsed.Target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  parsed.HostIsAddress = IsAddressText(parsed.Host);
  return parsed;
}

std::string FormatRequest(std::string_view method, const HttpsUrl& url,
                          std::string_view contentType, std::string_view body) {
  std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  // The default port is left out of the Host header; any other is named.
  if (url.Port != 443) host += ":" + std::to_string(url.Port);
  std::string request;
  request.append(method).append(" ").append(url.Target).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host).append("\r\n");
  request.append("User-Agent: Nubrik\r\nAccept: */*\r\nConnection: close\r\n");
  if (!contentType.empty()) request.append("Content-Type: ").append(contentType).append("\r\n");
  // A POST states its length even when the body is empty, so the server does not have to guess
  // whether one follows.
  if (!body.empty() || method == "POST") {
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);
  return request;
}

// `ended` says that no more bytes will come, which turns a missing piece from kIncomplete into
// kMalformed. Status and Headers are filled in before the body is judged, so the response is to be
// used only after kComplete.
ParseState ParseResponse(std::string_view received, bool ended, bool noBody,
                         TransportResponse* response) {
  const std::size_t headEnd = received.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    return ended ? ParseState::kMalformed : ParseState::kIncomplete;
  }
  std::string_view head = received.substr(0, headEnd);
  std::string_view body = received.substr(headEnd + 4);

  const std::size_t statusEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, statusEnd);
  // In "HTTP/1.1 200 OK" the space is at index 8 and the status takes indexes 9 to 11, hence the
  // minimum of 12 characters.
  if (statusLine.substr(0, 7) != "HTTP/1." || statusLine.size() < 12 || statusLine[8] != ' ') {
    return ParseState::kMalformed;
  }
  std::uint64_t status = 0;
  if (!ParseNumber(statusLine.substr(9, 3), 10, &status) || status < 100) {
    return ParseState::kMalformed;
  }
  response->Status = static_cast<int>(status);
  response->Headers.clear();
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  std::size_t position = statusEnd == std::string_view::npos ? head.size() : statusEnd + 2;
  while (position < head.size()) {
    std::size_t lineEnd = head.find("\r\n", position);
    // The last header line has no line end of its own, because the head was cut before the blank
    // line.
    if (lineEnd == std::string_view::npos) lineEnd = head.size();
    std::string_view line = head.substr(position, lineEnd - position);
    position = lineEnd + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return ParseState::kMalformed;
    std::string name = Lower(line.substr(0, colon));
    std::string value(Trim(line.substr(colon + 1)));
    if (name == "content-length") {
      std::uint64_t length = 0;
      if (!ParseNumber(value, 10, &length)) return ParseState::kMalformed;
      // Repeated lengths are accepted if they agree; with different ones the end of the body would
      // be ambiguous.
      if (contentLength && *contentLength != length) return ParseState::kMalformed;
      contentLength = length;
    } else if (name == "transfer-encoding") {
      chunked = Lower(value).find("chunked") != std::string::npos;
    }
    response->Headers.emplace(std::move(name), std::move(value));
  }

  // These answers have no body whatever their headers say. The caller sets noBody for HEAD, where
  // a Content-Length may announce bytes that never come.
  if (noBody || status == 204 || status == 304 || status < 200) {
    response->Body.clear();
    return ParseState::kComplete;
  }
  // Checked before the length, so chunked coding wins when both headers are present.
  if (chunked) {
    const ParseState state = ParseChunked(body, &response->Body);
    return state == ParseState::kIncomplete && ended ? ParseState::kMalformed : state;
  }
  if (contentLength) {
    if (body.size() < *contentLength) {
      return ended ? ParseState::kMalformed : ParseState::kIncomplete;
    }
    response->Body.assign(body.substr(0, *contentLength));
    return ParseState::kComplete;
  }
  // With neither header the body runs until the connection closes, so it cannot be complete before
  // that.
  if (!ended) return ParseState::kIncomplete;
  response->Body.assign(body);
  return ParseState::kComplete;
}

}  // namespace nubrik::acme
