#include "publication/index_page.h"

#include <cstdio>

#include "common/app_info.h"
#include "common/percent_encoding.h"
#include "platform/text.h"

namespace nubrik {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool StaysLiteral(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~/!$'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string FooterLine() {
  char line[96];
  std::snprintf(line, sizeof line, "<address>%s/%.1f</address>", kProductName, kProductVersion);
  return line;
}

// The URL form encoded for a link, as LinkTarget describes, without the
// "./" that a relative target may need.
std::string EncodedLinkPath(std::string_view utf8UrlForm) {
  std::string target;
  target.reserve(utf8UrlForm.size() * 3);
  std::size_t segmentStart = 0;
  for (std::size_t i = 0; i < utf8UrlForm.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8UrlForm[i]);
    if (c == '/') {
      if (utf8UrlForm.substr(segmentStart, i - segmentStart) == "..") {
        AppendPercentEncoded(target, c);
      } else {
        target += '/';
      }
      segmentStart = i + 1;
    } else if (StaysLiteral(c)) {
      target += static_cast<char>(c);
    } else {
      AppendPercentEncoded(target, c);
    }
  }
  return target;
}

}  // namespace

std::string LinkTarget(std::string_view utf8UrlForm) {
  std::string target = EncodedLinkPath(utf8UrlForm);
  std::string_view firstSegment = std::string_view(target).substr(0, target.find('/'));
  if (firstSegment.find(':') != std::string_view::npos || target.starts_with("//")) {
    target.insert(0, "./");
  }
  return target;
}

std::string LinkText(std::string_view key) {
  // None of these four bytes can be the trail byte of a Shift-JIS character
  // (trail bytes start at 0x40), so a byte scan is exact.
  std::string text;
  text.reserve(key.size());
  for (char c : key) {
    switch (c) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '"':
        text += "&quot;";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string MakeIndexPage(const std::vector<std::string>& keys, const PathStyle& style,
                          std::string_view linkBase) {
  std::string page;
  for (std::string_view line : {"<html>", "<head>", "<title>FileList</title>", "</head>", "<body>",
                                "<h1>FileList</h1>", "<hr>"}) {
    page += line;
    page += kLineEnd;
  }
  for (const std::string& key : keys) {
    page += "<a href=\"";
    // The URL form is made in the code page of the key, where the separator
    // scan knows the double-byte characters; only then is it converted.
    const std::string urlForm = platform::AnsiToUtf8(UrlFormOf(key, style));
    if (linkBase.empty()) {
      page += LinkTarget(urlForm);
    } else {
      // Below the base the first segment is the base's own, so nothing can
      // be read as a scheme or a host.
      page += linkBase;
      page += EncodedLinkPath(urlForm);
    }
    page += "\">";
    page += LinkText(key);
    page += "</a><br>";
    page += kLineEnd;
  }
  page += "<hr>";
  page += kLineEnd;
  page += FooterLine();
  page += kLineEnd;
  page += "</body>";
  page += kLineEnd;
  page += "</html>";
  page += kLineEnd;
  return page;
}

}  // namespace nubrik
