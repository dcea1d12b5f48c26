#include "http/response_writer.h"

#include <charconv>

namespace nubrik::http {
namespace {

void AppendNumber(std::string* text, std::int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  text->append(digits, result.ptr);
}

}  // namespace

const char* ReasonTextFor(int statusCode) {
  switch (statusCode) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

std::string FormatHeader(int statusCode, const std::string& reasonText,
                         const std::string& contentType,
                         const std::optional<std::int64_t>& contentLength) {
  std::string header;
  header.reserve(112 + reasonText.size() + contentType.size());
  header += "HTTP/1.1 ";
  AppendNumber(&header, statusCode);
  header += ' ';
  header += reasonText;
  header += "\r\nConnection: close\r\n";
  if (!contentType.empty()) {
    header += "Content-Type: ";
    header += contentType;
    header += "\r\n";
  }
  if (contentLength) {
    header += "Content-Length: ";
    AppendNumber(&header, *contentLength);
    header += "\r\n";
  }
  header += "Server: Indy/10.0.52\r\n\r\n";
  return header;
}

}  // namespace nubrik::http
