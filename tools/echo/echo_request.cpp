/*
 * Takes the request line apart through views, sorts it into one of four kinds, and builds the text
 * of an answer. The method and path pick the kind; for the check's path the query is read as well,
 * and its outcome decides between kReach and kBadReach. The fields are filled while the query is
 * read, so they are complete only when the kind is kReach.
 */
#include "tools/echo/echo_request.h"

#include <optional>

#include "common/port_number.h"
#include "reach/reach_exchange.h"

namespace nubrik::echo {
namespace {

// Fills the check's fields from "name=value&..."; false when one is missing,
// repeated or does not read.
bool ReadReachQuery(std::string_view query, EchoRequest* request) {
  bool havePort = false;
  bool haveNonce = false;
  bool haveAnswer = false;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // With "port=80&nonce=..." end is 7, so the pair is the first 7 characters and 8 are dropped.
    // The last pair has no "&" and takes the rest, which ends the loop.
    query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    if (name == "port") {
      const std::optional<std::uint16_t> port = ParsePortNumber(value);
      // A repeat is refused even with the same value, so nothing depends on which of two would
      // count.
      if (havePort || !port) return false;
      request->port = *port;
      havePort = true;
    } else if (name == "nonce" || name == "answer") {
      bool& have = name == "nonce" ? haveNonce : haveAnswer;
      if (have || !IsReachToken(value)) return false;
      (name == "nonce" ? request->nonce : request->answer) = std::string(value);
      have = true;
    }
  }
  return havePort && haveNonce && haveAnswer;
}

}  // namespace

EchoRequest ReadEchoRequest(std::string_view head) {
  EchoRequest request;
  // When the head was cut off before the line's end, find gives npos and substr takes all there
  // is.
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t methodEnd = line.find(' ');
  if (methodEnd == std::string_view::npos || line.substr(0, methodEnd) != "GET") return request;
  std::string_view target = line.substr(methodEnd + 1);
  target = target.substr(0, target.find(' '));
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (path == "/ip.php") {
    request.kind = EchoRequest::Kind::kAddress;
  } else if (path == kReachCheckPath) {
    request.kind =
        ReadReachQuery(query, &request) ? EchoRequest::Kind::kReach : EchoRequest::Kind::kBadReach;
  }
  return request;
}

std::string EchoAnswer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\n"
         "Content-Type: text/plain\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         std::string(body);
}

}  // namespace nubrik::echo
