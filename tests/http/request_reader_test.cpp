#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "memory_source.h"

namespace nubrik::http {
namespace {

using nubrik::testing::MemorySource;

TEST(RequestReaderTest, SplitsTheRequestLine) {
  struct Case {
    std::string line;
    bool wellFormed;
    std::string method;
    std::string target;
  };
  const Case cases[] = {
      {"GET /a.txt HTTP/1.1", true, "GET", "/a.txt"},
      {"get /a.txt HTTP/1.0", true, "GET", "/a.txt"},
      {"hEaD / x", true, "HEAD", "/"},
      {"GET /a b.txt HTTP/1.1", true, "GET", "/a b.txt"},  // blanks inside the target
      {"GET /", true, "GET", ""},                          // no version: empty target
      {"GET  HTTP/1.1", true, "GET", ""},
      {"p\xC3\xB6st /x y", true, "P\xC3\xB6ST", "/x"},  // only ASCII letters change
      {"GET", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Request request;
    ASSERT_EQ(ParseRequestLine(c.line, &request), c.wellFormed);
    if (!c.wellFormed) continue;
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
  }
}

struct ReadCase {
  const char* name;
  std::string bytes;
  bool read;               // a request to hand over
  std::string target;      // when read
  std::size_t leftUnread;  // bytes after the request that stay unread (checked
                           // when read byte by byte, where nothing is buffered)
};

void CheckReadCases(const std::vector<ReadCase>& cases, const ServerLimits& limits) {
  for (const ReadCase& c : cases) {
    // Delivered whole and byte by byte: piece boundaries must not matter.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      MemorySource source(c.bytes, piece);
      Request request;
      ASSERT_EQ(ReadRequest(source, limits, &request), c.read);
      if (!c.read) continue;
      EXPECT_EQ(request.target, c.target);
      if (piece == 1) {
        EXPECT_EQ(source.Unread(), c.leftUnread);
      }
    }
  }
}

TEST(RequestReaderTest, ReadsHeadAndDiscardsTheBody) {
  const std::vector<ReadCase> cases = {
      {"plain", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", true, "/a", 0},
      {"bare line feeds", "GET /a HTTP/1.1\nHost: x\n\n", true, "/a", 0},
      {"second request stays", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", true, "/a", 19},
      {"body by length", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloNEXT", true, "/p", 4},
      {"length on a GET", "GET /g HTTP/1.1\r\ncontent-length:  3 \r\n\r\nabcZ", true, "/g", 1},
      {"first length decides",
       "GET /g HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\nabZZ", true, "/g", 2},
      {"length that is no number is ignored",
       "GET /g HTTP/1.1\r\nContent-Length: 1x\r\nContent-Length: 2\r\n\r\nabZ", true, "/g", 1},
      {"POST without length reads to the end", "POST /p HTTP/1.1\r\n\r\nall of this", true, "/p",
       0},
      {"POST with length 0 has no body", "POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\nrest", true,
       "/p", 4},
      {"POST with a negative length has no body",
       "POST /p HTTP/1.1\r\nContent-Length: -4\r\n\r\nrest", true, "/p", 4},
      {"GET without length has no body", "GET /g HTTP/1.1\r\n\r\nrest", true, "/g", 4},
      {"no blank in the request line", "GARBAGE\r\n\r\n", false, "", 0},
      {"empty first line", "\r\nGET / HTTP/1.1\r\n\r\n", false, "", 0},
      {"ends inside the head", "GET /a HTTP/1.1\r\nHost: x\r\n", false, "", 0},
      {"ends inside the request line", "GET /a HT", false, "", 0},
      {"body shorter than its length", "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false,
       "", 0},
      {"nothing at all", "", false, "", 0},
  };
  CheckReadCases(cases, ServerLimits{});
}

TEST(RequestReaderTest, EndsRequestsBeyondTheLimits) {
  ServerLimits limits;
  limits.maxLineBytes = 36;
  limits.maxHeaderLines = 3;
  const std::string longest = "GET /" + std::string(20, 'a') + " HTTP/1.1";  // 34 + CR LF
  const std::vector<ReadCase> cases = {
      {"request line at the limit", longest + "\r\n\r\n", true, "/" + std::string(20, 'a'), 0},
      {"request line one over", "GET /" + std::string(21, 'a') + " HTTP/1.1\r\n\r\n", false, "", 0},
      {"endless request line", std::string(100000, 'a'), false, "", 0},
      {"header line one over", "GET / HTTP/1.1\r\nX: " + std::string(32, 'b') + "\r\n\r\n", false,
       "", 0},
      {"header lines at the limit", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", true, "/", 0},
      {"one header line too many", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", false,
       "", 0},
  };
  CheckReadCases(cases, limits);
}

TEST(RequestReaderTest, EndsAHeadThatStallsOrMissesItsDeadline) {
  ServerLimits limits;
  {
    MemorySource silent("GET / HTTP/1.1\r\n", 1);
    silent.SetStallsAtEnd();
    Request request;
    EXPECT_FALSE(ReadRequest(silent, limits, &request));
  }
  {
    // The deadline covers the whole head, so it is over before any wait.
    limits.headDeadlineMs = 0;
    MemorySource source("GET / HTTP/1.1\r\n\r\n", 1);
    Request request;
    EXPECT_FALSE(ReadRequest(source, limits, &request));
  }
}

TEST(RequestReaderTest, KeepsRangeAndIfRangeOnlyAsFarAsTheyCanMatter) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<std::string> range;
    std::optional<std::string> ifRange;
  };
  const std::string longest(kMaxKeptValueBytes, '1');
  std::string longLines;
  for (int i = 0; i < 99; ++i) longLines += "Range: bytes=" + std::string(8000, '0') + "-\r\n";
  const Case cases[] = {
      {"neither", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::nullopt, std::nullopt},
      {"both", "GET / HTTP/1.1\r\nRange: bytes=1-2\r\nIf-Range: \"t\"\r\n\r\n", "bytes=1-2",
       "\"t\""},
      {"any letter case, blanks around", "GET / HTTP/1.1\r\nrAnGe : \t bytes=5- \r\n\r\n",
       "bytes=5-", std::nullopt},
      {"empty value", "GET / HTTP/1.1\r\nIf-Range:\r\n\r\n", std::nullopt, ""},
      {"the longest value kept", "GET / HTTP/1.1\r\nIf-Range: " + longest + "\r\n\r\n",
       std::nullopt, longest},
      // What can only be answered with the whole file keeps neither: several
      // ranges, an If-Range that cannot match, a value longer than any that
      // could count. Nothing of them stays held while the answer is sent.
      {"several Range lines",
       "GET / HTTP/1.1\r\nRange: bytes=0-1\r\nIf-Range: \"t\"\r\nRange: bytes=5-\r\n\r\n",
       std::nullopt, std::nullopt},
      {"several If-Range lines",
       "GET / HTTP/1.1\r\nIf-Range: \"t\"\r\nRange: bytes=0-1\r\nIf-Range: \"t\"\r\n"
       "Range: bytes=5-\r\n\r\n",
       std::nullopt, std::nullopt},
      {"an over-long value", "GET / HTTP/1.1\r\nRange: bytes=0-1" + longest + "\r\n\r\n",
       std::nullopt, std::nullopt},
      {"99 Range lines of 8 KB", "GET / HTTP/1.1\r\n" + longLines + "\r\n", std::nullopt,
       std::nullopt},
      {"other names are not taken",
       "GET / HTTP/1.1\r\nRanges: a\r\nX-Range: b\r\nIf-Ranges: c\r\n\r\n", std::nullopt,
       std::nullopt},
      {"a line without a colon", "GET / HTTP/1.1\r\nRange bytes=0-1\r\n\r\n", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.head, 3);
    Request request;
    request.range = "left from an earlier request";
    ASSERT_TRUE(ReadRequest(source, ServerLimits{}, &request));
    EXPECT_EQ(request.range, c.range);
    EXPECT_EQ(request.ifRange, c.ifRange);
  }
}

// Hands out the head at once, then a body byte at a time, each after a short
// wait: a client that keeps a connection busy without ever stalling, until it
// ends after kBodyBytes. Records the longest wait the reader allowed for a
// body byte.
class TricklingSource final : public ByteSource {
 public:
  explicit TricklingSource(std::string head) : head_(std::move(head)) {}
  std::int64_t Read(char* buffer, std::size_t size, int timeoutMs) override {
    if (!head_.empty()) {
      std::size_t count = std::min(size, head_.size());
      std::memcpy(buffer, head_.data(), count);
      head_.erase(0, count);
      return static_cast<std::int64_t>(count);
    }
    longestWaitMs = std::max(longestWaitMs, timeoutMs);
    if (bodyReads == kBodyBytes) return 0;
    ++bodyReads;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
    buffer[0] = 'x';
    return 1;
  }
  static constexpr int kBodyBytes = 1000;
  int longestWaitMs = 0;
  int bodyReads = 0;

 private:
  std::string head_;
};

TEST(RequestReaderTest, GivesTheBodyAFixedTimeHoweverItTrickles) {
  ServerLimits limits;
  limits.bodyDeadlineMs = 200;
  for (const char* head :
       {"GET / HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", "POST / HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(head);
    TricklingSource source(head);
    Request request;
    EXPECT_FALSE(ReadRequest(source, limits, &request));
    EXPECT_LE(source.longestWaitMs, limits.bodyDeadlineMs);
    // About 40 bytes in 200 ms, then the reader gave up.
    EXPECT_LT(source.bodyReads, TricklingSource::kBodyBytes);
  }
  // Once the time is over no byte is waited for, even one that is coming.
  limits.bodyDeadlineMs = 0;
  MemorySource source("POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 1);
  Request request;
  EXPECT_FALSE(ReadRequest(source, limits, &request));
}

TEST(RequestReaderTest, ReadsAChunkedBodyUpToItsLastChunk) {
  // The client waits for the answer after its last chunk, never ending its
  // side: the sources stall after their data, so only the chunks' own end
  // can end the request.
  struct Case {
    const char* name;
    std::string request;
    bool read;
  };
  const std::string post = "POST /p HTTP/1.1\r\n";
  const Case cases[] = {
      {"two chunks", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n",
       true},
      {"extensions, hexadecimal sizes and trailer lines",
       post + "transfer-encoding:  Chunked \r\n\r\n1A;x=y\r\n" + std::string(26, 'z') +
           "\r\n0;last\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n",
       true},
      {"after another coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", true},
      {"in place of Content-Length",
       post + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true},
      {"GET with a chunked body",
       "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true},
      // Refused at once: no end that can be waited for, or a broken chunk.
      {"another coding last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", false},
      {"only another coding", post + "Transfer-Encoding: gzip\r\n\r\nabc", false},
      {"a size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false},
      {"a size beyond 64 bits", post + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       false},
      {"data longer than its size",
       post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false},
      {"no last chunk", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.request, 7);
    source.SetStallsAtEnd();
    Request request;
    EXPECT_EQ(ReadRequest(source, ServerLimits{}, &request), c.read);
  }
}

TEST(RequestReaderTest, DiscardsALargeBody) {
  const std::string body(1 << 20, 'x');
  MemorySource source("POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body + "tail",
                      1);
  Request request;
  ASSERT_TRUE(ReadRequest(source, ServerLimits{}, &request));
  EXPECT_EQ(source.Unread(), 4u);
}

}  // namespace
}  // namespace nubrik::http
