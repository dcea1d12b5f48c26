#include "http/request_reader.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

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

// Keeps the value of a header that the answer depends on.
void Keep(std::string_view value, std::optional<std::string>* kept) {
  if (*kept) {
    kept->value() += ", ";
    kept->value() += value;
  } else {
    kept->emplace(value);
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

  // The first "Content-Length" line that holds a number decides the body.
  std::optional<std::int64_t> contentLength;
  for (std::size_t count = 0;; ++count) {
    if (!reader.ReadLine(&line, limits.maxLineBytes, deadline)) return false;
    if (line.empty()) break;
    if (count == limits.maxHeaderLines) return false;
    std::string_view name, value;
    if (!SplitHeaderLine(line, &name, &value)) continue;
    if (platform::EqualAsciiIgnoringCase(name, "Content-Length")) {
      if (!contentLength) contentLength = ParseInteger(value);
    } else if (platform::EqualAsciiIgnoringCase(name, "Range")) {
      Keep(value, &request->range);
    } else if (platform::EqualAsciiIgnoringCase(name, "If-Range")) {
      Keep(value, &request->ifRange);
    }
  }

  // The body is never used: however it trickles, it gets one fixed time.
  const auto bodyDeadline = Clock::now() + std::chrono::milliseconds(limits.bodyDeadlineMs);
  if (contentLength && *contentLength > 0) {
    return reader.Skip(static_cast<std::uint64_t>(*contentLength), bodyDeadline);
  }
  if (request->method == "POST" && !contentLength) return reader.SkipToEnd(bodyDeadline);
  return true;
}

}  // namespace nubrik::http
