#include "http/request_reader.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/percent_encoding.h"
#include "platform/ascii_text.h"

namespace nubrik::http {
namespace {

using Clock = std::chrono::steady_clock;

// Reads lines through a small buffer; bytes after the head stay in it and
// count towards the body.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : source_(source) {}

  // Reads up to the next line feed into `line` without it; a carriage return
  // just before it is dropped. False when the line (line end included) would
  // exceed `maxBytes`, or the data ends or stalls before the line feed.
  bool ReadLine(std::string* line, std::size_t maxBytes, Clock::time_point deadline) {
    line->clear();
    for (;;) {
      std::string_view pending(buffer_ + begin_, end_ - begin_);
      std::size_t feed = pending.find('\n');
      std::size_t take = feed == std::string_view::npos ? pending.size() : feed;
      if (line->size() + take + 1 > maxBytes) return false;
      line->append(pending.data(), take);
      if (feed != std::string_view::npos) {
        begin_ += feed + 1;
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      begin_ = end_ = 0;
      if (!Refill(deadline)) return false;
    }
  }

  // Discards `count` bytes; false when the data ends or `deadline` passes
  // first.
  bool Skip(std::uint64_t count, Clock::time_point deadline) {
    for (;;) {
      std::uint64_t buffered = end_ - begin_;
      if (buffered >= count) {
        begin_ += static_cast<std::size_t>(count);
        return true;
      }
      count -= buffered;
      begin_ = end_ = 0;
      if (!Refill(deadline)) return false;
    }
  }

  // Discards everything until the sender ends; false when `deadline` passes
  // first.
  bool SkipToEnd(Clock::time_point deadline) {
    begin_ = end_ = 0;
    for (;;) {
      auto left = MillisecondsUntil(deadline);
      if (left <= 0) return false;
      std::int64_t got = source_.Read(buffer_, sizeof buffer_, static_cast<int>(left));
      if (got == 0) return true;
      if (got < 0) return false;
    }
  }

 private:
  static std::int64_t MillisecondsUntil(Clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  }

  // Reads the next piece into the empty buffer; false when the data ends or
  // `deadline` passes first.
  bool Refill(Clock::time_point deadline) {
    auto left = MillisecondsUntil(deadline);
    if (left <= 0) return false;
    std::int64_t got = source_.Read(buffer_, sizeof buffer_, static_cast<int>(left));
    if (got <= 0) return false;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  ByteSource& source_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A decimal integer with an optional sign, or nothing when the text is not one
// or does not fit.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// A header line split into its name and its value, without the blanks
// around either; false for a line without a colon.
bool SplitHeaderLine(std::string_view line, std::string_view* name, std::string_view* value) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  *name = platform::TrimBlanks(line.substr(0, colon));
  *value = platform::TrimBlanks(line.substr(colon + 1));
  return true;
}

// The headers that an answer with a file depends on, kept only as far as they
// can matter, so that a request holds a few hundred bytes of them however
// many lines it sends. Several "Range" lines ask for several ranges, an
// "If-Range" of several lines or one over-long value cannot match: each is
// answered with the whole file, as if no range were asked for.
class RangeHeaders {
 public:
  explicit RangeHeaders(Request* request) : request_(request) {}

  void Take(std::optional<std::string>* kept, std::string_view value) {
    if (wholeFile_) return;
    if (*kept || value.size() > kMaxKeptValueBytes) {
      wholeFile_ = true;
      request_->range.reset();
      request_->ifRange.reset();
      return;
    }
    kept->emplace(value);
  }

 private:
  Request* request_;
  bool wholeFile_ = false;
};

// How a body is framed by "Transfer-Encoding": its last coding decides.
enum class Framing { kNone, kChunked, kUnknown };

Framing FramingOf(std::string_view codings) {
  std::string_view last;
  for (;;) {
    const std::size_t comma = codings.find(',');
    const std::string_view element = platform::TrimBlanks(codings.substr(0, comma));
    if (!element.empty()) last = element;
    if (comma == std::string_view::npos) break;
    codings.remove_prefix(comma + 1);
  }
  return platform::EqualAsciiIgnoringCase(last, "chunked") ? Framing::kChunked : Framing::kUnknown;
}

// The size on a chunk's first line, before any extension (";name=value").
std::optional<std::uint64_t> ParseChunkSize(std::string_view line) {
  const std::string_view digits = platform::TrimBlanks(line.substr(0, line.find(';')));
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  std::uint64_t size = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  return size;
}

// Discards a chunked body: chunks up to the last one (size 0), then the
// trailer lines up to the empty line, which ends the request. The client
// waits for its answer after that, so the answer must not wait for its end.
bool SkipChunkedBody(LineReader& reader, const ServerLimits& limits, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    if (!reader.ReadLine(&line, limits.maxLineBytes, deadline)) return false;
    const std::optional<std::uint64_t> size = ParseChunkSize(line);
    if (!size) return false;
    if (*size == 0) break;
    if (!reader.Skip(*size, deadline)) return false;
    // The chunk's data ends with a line end of its own.
    if (!reader.ReadLine(&line, limits.maxLineBytes, deadline) || !line.empty()) return false;
  }
  for (std::size_t count = 0;; ++count) {
    if (!reader.ReadLine(&line, limits.maxLineBytes, deadline)) return false;
    if (line.empty()) return true;
    if (count == limits.maxHeaderLines) return false;
  }
}

}  // namespace

bool ParseRequestLine(const std::string& line, Request* request) {
  std::size_t first = line.find(' ');
  if (first == std::string::npos) return false;
  std::size_t last = line.rfind(' ');
  request->method.assign(line, 0, first);
  for (char& c : request->method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (last > first) {
    request->target.assign(line, first + 1, last - first - 1);
  } else {
    request->target.clear();
  }
  return true;
}

bool ReadRequest(ByteSource& source, const ServerLimits& limits, Request* request) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.headDeadlineMs);
  LineReader reader(source);
  request->range.reset();
  request->ifRange.reset();
  std::string line;
  if (!reader.ReadLine(&line, limits.maxLineBytes, deadline)) return false;
  if (!ParseRequestLine(line, request)) return false;

  // The first "Content-Length" line that holds a number decides the body,
  // unless "Transfer-Encoding" frames it.
  std::optional<std::int64_t> contentLength;
  Framing framing = Framing::kNone;
  RangeHeaders ranges(request);
  for (std::size_t count = 0;; ++count) {
    if (!reader.ReadLine(&line, limits.maxLineBytes, deadline)) return false;
    if (line.empty()) break;
    if (count == limits.maxHeaderLines) return false;
    std::string_view name, value;
    if (!SplitHeaderLine(line, &name, &value)) continue;
    if (platform::EqualAsciiIgnoringCase(name, "Content-Length")) {
      if (!contentLength) contentLength = ParseInteger(value);
    } else if (platform::EqualAsciiIgnoringCase(name, "Transfer-Encoding")) {
      framing = FramingOf(value);
    } else if (platform::EqualAsciiIgnoringCase(name, "Range")) {
      ranges.Take(&request->range, value);
    } else if (platform::EqualAsciiIgnoringCase(name, "If-Range")) {
      ranges.Take(&request->ifRange, value);
    }
  }

  // The body is never used: however it trickles, it gets one fixed time.
  const auto bodyDeadline = Clock::now() + std::chrono::milliseconds(limits.bodyDeadlineMs);
  // A coding other than chunked last leaves the body's end unknown: the
  // request cannot be read.
  if (framing == Framing::kUnknown) return false;
  if (framing == Framing::kChunked) return SkipChunkedBody(reader, limits, bodyDeadline);
  if (contentLength && *contentLength > 0) {
    return reader.Skip(static_cast<std::uint64_t>(*contentLength), bodyDeadline);
  }
  if (request->method == "POST" && !contentLength) return reader.SkipToEnd(bodyDeadline);
  return true;
}

}  // namespace nubrik::http
