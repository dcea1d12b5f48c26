// The values of one exchange: the request a handler reads, the response it
// fills in, the handlers' signatures and the errors they raise. The
// connection and the server's users share them; the connection knows nothing
// of the server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "http/shared_text.h"

namespace nubrik::platform {
class InputFile;
}

namespace nubrik::http {

// Values of one request, read-only for the handler.
struct RequestInfo {
  std::string PeerAddress;   // 192.0.2.7, or eight upper-case IPv6 groups
  std::string Method;        // upper-cased: GET, POST or HEAD when a handler runs
  std::string DocumentPath;  // decoded target without the query
  // "Range" and "If-Range", when sent: an answer with a file may send a part.
  std::optional<std::string> Range;
  std::optional<std::string> IfRange;
  // It came over TLS.
  bool Secure = false;
  // The request target as sent, query included: a redirect keeps it.
  std::string Target = {};
};

class Connection;

// Values of one response, written by the server after the handler returns
// unless SendFile has sent the header already.
class ResponseInfo {
 public:
  // `headOnly`: a HEAD request, answered with the header that GET would get
  // and no body.
  ResponseInfo(Connection& connection, bool headOnly)
      : connection_(connection), headOnly_(headOnly) {}

  int StatusCode() const { return statusCode_; }
  // Also sets ReasonText: 200 "OK", 206 "Partial Content", 404 "Not Found",
  // 308 "Permanent Redirect", 416 "Range Not Satisfiable", 500 "Internal Server Error", 503
  // "Service Unavailable".
  void SetStatusCode(int code);
  const std::string& ReasonText() const { return reasonText_; }

  std::string ContentType = "text/html";      // no header when empty
  std::optional<std::int64_t> ContentLength;  // no header while unset
  // Lines of answers with a file, written after Content-Length in this
  // order; each is left out while empty.
  std::string ContentRange;
  std::string AcceptRanges;
  std::string LastModified;
  std::string ETag;
  std::string Location;  // of a redirect
  SharedText BodyText;   // no body when empty
  bool HeaderSent() const { return headerSent_; }
  // The published key of a file answer: the transfer list shows the file's
  // body under it (not sent to the client).
  std::string Key;
  // The program's own exchange, which the access log leaves out (the probe
  // of the check from outside): the disconnect handler hears of it too (not
  // sent to the client).
  bool Unlogged = false;

  // Sends the header, with the file's size as the length, then the whole
  // file that the handler has opened. Throws UnavailableError (nothing sent)
  // when the body cannot be sent now, NetworkError when the connection fails
  // midway or the file turns out shorter than its size.
  void SendFile(platform::InputFile& file);
  // The header with `count` as the length, then `count` bytes of the file
  // from `first`.
  void SendFile(platform::InputFile& file, std::uint64_t first, std::uint64_t count);

 private:
  friend class Connection;
  Connection& connection_;
  bool headOnly_;
  int statusCode_ = 200;
  std::string reasonText_ = "OK";
  bool headerSent_ = false;
};

// The text of a FileOpenError for a file known to the reader as `name`, in
// the code page of the name (whose bytes stay as they are).
std::string FileOpenMessage(const std::string& name);

// A handler's failure that is answered with 500 and its text as the body.
class HandlerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A file that the handler cannot open; the text names its path.
class FileOpenError : public HandlerError {
 public:
  using HandlerError::HandlerError;
};
// A body that this connection cannot send now: no thread is left to go on
// accepting while it would be sent. Answered 503 while the header has not
// gone out, so that the client never sees a transfer cut after its header.
class UnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The connection broke: nothing more can be sent.
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using CommandHandler = std::function<void(const RequestInfo&, ResponseInfo&)>;
// What the disconnect handler hears of a connection that has closed.
struct ClosedConnection {
  std::string PeerAddress;
  // Its answer was marked ResponseInfo::Unlogged.
  bool Unlogged = false;
};
using DisconnectHandler = std::function<void(const ClosedConnection&)>;

}  // namespace nubrik::http
