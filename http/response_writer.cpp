/*
 * Builds a response head as one string. FormatHeader appends line after line to a single buffer
 * through two helpers, one for numbers and one that skips empty values.
 */
#include "http/response_writer.h"

#include <charconv>

#include "http/exchange.h"

namespace nubrik::http {
namespace {

void AppendNumber(std::string* text, std::int64_t value) {
  // Room enough for the longest value, -9223372036854775808 with its 20 characters, so to_chars
  // cannot fail here.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  text->append(digits, result.ptr);
}

// A header line, left out when its value is empty.
void AppendLine(std::string* header, const char* name, const std::string& value) {
  if (value.empty()) return;
  *header += name;
  *header += ": ";
  *header += value;
  *header += "\r\n";
}

}  // namespace

const char* ReasonTextFor(int statusCode) {
  switch (statusCode) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // An unlisted code gives an empty text, not null, so the result can still be appended to a
      // string.
      return "";
  }
}

std::string FormatHeader(const ResponseInfo& response) {
  std::string header;
  header.reserve(256 + response.ReasonText().size() + response.ContentType.size());
  header += "HTTP/1.1 ";
  AppendNumber(&header, response.StatusCode());
  header += ' ';
  header += response.ReasonText();
  header += "\r\nConnection: close\r\n";
  AppendLine(&header, "Content-Type", response.ContentType);
  // Tests presence, not value: a length of 0 still gets its line.
  if (response.ContentLength) {
    header += "Content-Length: ";
    AppendNumber(&header, *response.ContentLength);
    header += "\r\n";
  }
  AppendLine(&header, "Content-Range", response.ContentRange);
  AppendLine(&header, "Accept-Ranges", response.AcceptRanges);
  AppendLine(&header, "Last-Modified", response.LastModified);
  AppendLine(&header, "ETag", response.ETag);
  AppendLine(&header, "Location", response.Location);
  // The second line end makes the empty line that closes the head.
  header += "Server: Indy/10.0.52\r\n\r\n";
  return header;
}

}  // namespace nubrik::http
