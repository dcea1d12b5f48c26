/*
 * Parses a response as a state machine over bytes that may be split anywhere. Feed appends to
 * pending_ and runs Step until it needs more input or the answer is complete; Step takes one line
 * or a run of body bytes and moves state_ on. The end of the head decides how the body is
 * delimited: by chunks, by Content-Length or by the close of the connection. In the last case only
 * FinishAtClose can complete the answer, so the caller must report the close.
 */
#include "client/http_client_response.h"

#include <algorithm>

#include "common/percent_encoding.h"
#include "platform/ascii_text.h"

namespace nubrik {
namespace {

// A chunk-size line is a few hex digits and perhaps an extension.
constexpr std::size_t kMaxChunkLine = 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The last element of a comma-separated list, without blanks.
std::string_view LastListElement(std::string_view list) {
  std::size_t comma = list.rfind(',');
  return platform::TrimBlanks(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

}  // namespace

void ResponseReader::Feed(std::string_view bytes) {
  if (state_ == State::kDone) return;
  pending_.append(bytes);
  while (state_ != State::kDone && Step()) {
  }
  if (state_ == State::kDone) pending_.clear();
}

void ResponseReader::FinishAtClose() {
  if (state_ == State::kDone) return;
  if (state_ == State::kCloseBody) {
    state_ = State::kDone;
    return;
  }
  if (state_ == State::kStatusLine || state_ == State::kHeaders) {
    throw HttpClientError("connection closed before the response header ended");
  }
  throw HttpClientError("connection closed before the response body ended");
}

// Moves one line out of pending_ without its line end, which may be CR LF or a bare LF. Returns
// false, with pending_ untouched, until the LF has arrived. Head and trailer lines draw on the
// budget counted in headBytes_, while chunk lines each have their own limit.
bool ResponseReader::TakeLine(std::string* line) {
  const bool inHead =
      state_ == State::kStatusLine || state_ == State::kHeaders || state_ == State::kTrailers;
  const std::size_t limit =
      inHead ? kMaxResponseHead - std::min(headBytes_, kMaxResponseHead) : kMaxChunkLine;
  std::size_t feed = pending_.find('\n');
  if (feed == std::string::npos) {
    // Checked without a line end too, or a peer that never sends one could grow pending_ without
    // bound.
    if (pending_.size() > limit) throw HttpClientError("response line too long");
    return false;
  }
  if (feed + 1 > limit) throw HttpClientError("response head too large");
  if (inHead) headBytes_ += feed + 1;
  std::size_t contentEnd = feed > 0 && pending_[feed - 1] == '\r' ? feed - 1 : feed;
  line->assign(pending_, 0, contentEnd);
  pending_.erase(0, feed + 1);
  return true;
}

bool ResponseReader::Step() {
  std::string line;
  switch (state_) {
    case State::kStatusLine:
      if (!TakeLine(&line)) return false;
      // An empty line before the status line is tolerated, as HTTP asks.
      if (!line.empty()) {
        ParseStatusLine(line);
        state_ = State::kHeaders;
      }
      return true;
    case State::kHeaders:
      if (!TakeLine(&line)) return false;
      if (line.empty()) {
        EndOfHead();
      } else {
        ParseHeaderLine(line);
      }
      return true;
    case State::kLengthBody:
    case State::kChunkData: {
      if (pending_.empty()) return false;
      // Takes what has arrived, up to the end of this body or chunk: with remaining_ at 100 and
      // 4096 bytes pending, 100 are taken and 3996 stay for the next state.
      std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(pending_.size())));
      AppendBody(std::string_view(pending_).substr(0, take));
      pending_.erase(0, take);
      remaining_ -= take;
      if (remaining_ == 0) {
        state_ = state_ == State::kLengthBody ? State::kDone : State::kChunkDataEnd;
      }
      return true;
    }
    case State::kChunkSize:
      if (!TakeLine(&line)) return false;
      ParseChunkSize(line);
      return true;
    // The line end after the chunk data is not counted in the chunk's size, so it is read as a
    // line that must be empty.
    case State::kChunkDataEnd:
      if (!TakeLine(&line)) return false;
      if (!line.empty()) throw HttpClientError("chunk not followed by a line end");
      state_ = State::kChunkSize;
      return true;
    case State::kTrailers:
      if (!TakeLine(&line)) return false;
      if (line.empty()) state_ = State::kDone;
      return true;
    case State::kCloseBody:
      if (pending_.empty()) return false;
      AppendBody(pending_);
      pending_.clear();
      return true;
    case State::kDone:
      return false;
  }
  return false;
}

void ResponseReader::ParseStatusLine(const std::string& line) {
  // HTTP/1.x SP three digits, then the reason phrase (which may be missing).
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || !IsDigit(line[7]) ||
      line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
      (line.size() > 12 && line[12] != ' ')) {
    throw HttpClientError("not an HTTP/1.x status line");
  }
  status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (status_ < 100) throw HttpClientError("status code out of range");
}

void ResponseReader::ParseHeaderLine(const std::string& line) {
  // Step sends empty lines to EndOfHead, so front() has a character to look at.
  if (platform::IsBlank(line.front())) {
    // A folded line continues the previous header's value.
    if (headers_.empty()) throw HttpClientError("continuation without a header");
    headers_.back().second += ' ';
    headers_.back().second += platform::TrimBlanks(line);
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) throw HttpClientError("header line without a colon");
  std::string_view name = platform::TrimBlanks(std::string_view(line).substr(0, colon));
  if (name.empty()) throw HttpClientError("header line without a name");
  headers_.emplace_back(
      std::string(name),
      std::string(platform::TrimBlanks(std::string_view(line).substr(colon + 1))));
}

void ResponseReader::EndOfHead() {
  if (status_ < 200) {
    // Nothing was asked to switch protocols; other interim answers (100
    // Continue among them) are passed over.
    if (status_ == 101) throw HttpClientError("unexpected protocol switch");
    // headBytes_ is left as it is, so a run of interim answers uses up the same budget as the
    // final head and cannot go on forever.
    headers_.clear();
    state_ = State::kStatusLine;
    return;
  }
  ApplyFramingHeaders();
  headers_.clear();
  // These two statuses have no body, whatever the headers say.
  if (status_ == 204 || status_ == 304) {
    state_ = State::kDone;
  } else if (chunked_) {
    state_ = State::kChunkSize;
  } else if (transferEncoding_) {
    // Transfer-Encoding outranks Content-Length; when its last coding is not chunked, the close
    // alone marks the end.
    state_ = State::kCloseBody;
  } else if (hasLength_) {
    if (length_ > kMaxResponseBody) throw HttpClientError("response body too large");
    remaining_ = length_;
    state_ = length_ == 0 ? State::kDone : State::kLengthBody;
  } else {
    state_ = State::kCloseBody;
  }
}

void ResponseReader::ApplyFramingHeaders() {
  for (const auto& [name, value] : headers_) {
    if (platform::EqualAsciiIgnoringCase(name, "Location")) {
      hasLocation_ = true;
    } else if (platform::EqualAsciiIgnoringCase(name, "Transfer-Encoding")) {
      transferEncoding_ = true;
      // Only the last coding counts: "gzip, chunked" is chunked, "chunked, gzip" is not. With
      // several such headers the last one decides.
      chunked_ = platform::EqualAsciiIgnoringCase(LastListElement(value), "chunked");
    } else if (platform::EqualAsciiIgnoringCase(name, "Content-Length")) {
      if (value.empty() || !std::all_of(value.begin(), value.end(), IsDigit)) {
        throw HttpClientError("invalid Content-Length");
      }
      std::uint64_t length = 0;
      for (char c : value) {
        // Capped at 2^40, so that a long run of digits cannot overflow. That is still far over
        // kMaxResponseBody, so EndOfHead refuses it where the length delimits the body.
        length = std::min<std::uint64_t>(length * 10 + static_cast<std::uint64_t>(c - '0'),
                                         std::uint64_t{1} << 40);
      }
      // Repeating the same length is accepted.
      if (hasLength_ && length != length_) throw HttpClientError("conflicting Content-Length");
      hasLength_ = true;
      length_ = length;
    }
  }
}

void ResponseReader::ParseChunkSize(const std::string& line) {
  std::string_view text = line;
  std::size_t extension = text.find(';');
  if (extension != std::string_view::npos) text = text.substr(0, extension);
  text = platform::TrimBlanks(text);
  if (text.empty()) throw HttpClientError("chunk size missing");
  std::uint64_t size = 0;
  for (char c : text) {
    int digit = HexDigitValue(c);
    if (digit < 0) throw HttpClientError("invalid chunk size");
    size = size * 16 + static_cast<std::uint64_t>(digit);
    // Checked after each digit, before the value can overflow: "10000" is 65536 and just fits,
    // "10001" is refused.
    if (size > kMaxResponseBody) throw HttpClientError("response body too large");
  }
  if (size == 0) {
    // The trailers get a head budget of their own.
    headBytes_ = 0;
    state_ = State::kTrailers;
    return;
  }
  remaining_ = size;
  state_ = State::kChunkData;
}

void ResponseReader::AppendBody(std::string_view bytes) {
  // body_ never exceeds the limit, so the subtraction cannot wrap. This is where chunks that fit
  // one by one are held to the limit together.
  if (bytes.size() > kMaxResponseBody - body_.size()) {
    throw HttpClientError("response body too large");
  }
  body_.append(bytes);
}

}  // namespace nubrik
