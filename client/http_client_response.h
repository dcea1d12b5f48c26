// Reads one HTTP/1.x response from bytes as they arrive: interim 1xx
// responses are passed over, the final one's status, headers and body are
// kept. No sockets here, so a fuzzer can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/http_client_error.h"

namespace nubrik {

// An address is a few bytes; a remote party must not fill our memory.
inline constexpr std::size_t kMaxResponseBody = 64 * 1024;
// The status line and headers of one response, together.
inline constexpr std::size_t kMaxResponseHead = 64 * 1024;

class ResponseReader {
 public:
  // Takes the next bytes of the connection. Throws HttpClientError when the
  // bytes are not a response or exceed the limits. Bytes after the end of
  // the final response are ignored.
  void Feed(std::string_view bytes);
  // The peer has closed the connection: ends a body delimited by the close,
  // and throws when the response is incomplete.
  void FinishAtClose();

  bool Done() const { return state_ == State::kDone; }
  int Status() const { return status_; }
  bool HasLocation() const { return hasLocation_; }
  const std::string& Body() const { return body_; }

 private:
  enum class State {
    kStatusLine,
    kHeaders,
    kLengthBody,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailers,
    kCloseBody,
    kDone,
  };

  bool Step();
  bool TakeLine(std::string* line);
  void ParseStatusLine(const std::string& line);
  void ParseHeaderLine(const std::string& line);
  void EndOfHead();
  void ApplyFramingHeaders();
  void ParseChunkSize(const std::string& line);
  void AppendBody(std::string_view bytes);

  State state_ = State::kStatusLine;
  std::string pending_;
  std::size_t headBytes_ = 0;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool hasLocation_ = false;
  bool chunked_ = false;
  bool transferEncoding_ = false;
  bool hasLength_ = false;
  std::uint64_t length_ = 0;
  std::uint64_t remaining_ = 0;
  std::string body_;
};

}  // namespace nubrik
