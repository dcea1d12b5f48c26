/*
 * Builds a complete HTTP response from the request line alone: the method and the path, cut before
 * any query, decide between the peer's address and a 404, and headers and body are joined into one
 * string.
 */
#include "tools/echo/echo_answer.h"

namespace nubrik::echo {
namespace {

std::string Response(const char* status, const std::string& body) {
  return std::string("HTTP/1.1 ") + status +
         "\r\n"
         "Content-Type: text/plain\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

}  // namespace

std::string AnswerRequest(std::string_view head, const std::string& peer) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t methodEnd = line.find(' ');
  std::string_view method = line.substr(0, methodEnd);
  std::string_view target;
  // A line without a space has no target, so the path stays empty and the answer is 404.
  if (methodEnd != std::string_view::npos) {
    target = line.substr(methodEnd + 1);
    target = target.substr(0, target.find(' '));
  }
  std::string_view path = target.substr(0, target.find('?'));
  if (method == "GET" && path == "/ip.php") return Response("200 OK", peer);
  return Response("404 Not Found", "Not Found\n");
}

}  // namespace nubrik::echo
