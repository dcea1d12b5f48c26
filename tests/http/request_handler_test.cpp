// The request handler behind a real server: what reaches the client for each
// outcome (ranges and HEAD included), which file a request path serves, and
// the access-log lines.
#include "http/request_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "file_answers.h"
#include "http/connection.h"
#include "http/file_server.h"
#include "platform/code_page.h"
#include "platform/text.h"
#include "replaced_files.h"
#include "settings/server_settings.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace nubrik {
namespace {

using nubrik::testing::Fetch;
using nubrik::testing::FileAnswer;
using nubrik::testing::LogWatcher;
using nubrik::testing::PartAnswer;
using nubrik::testing::RawClient;
using nubrik::testing::Split;
using nubrik::testing::UnsatisfiableAnswer;

// The CR LF counts: 14 bytes in all, so the last offset is 13. The tests that rewrite the file
// keep to this size, so that the length never tells two versions apart.
const std::string kA = "content of a\r\n";
// 70,003 bytes: "b" at offsets 0 to 69,999 and "end" at 70,000 to 70,002. The range cases are
// worked out from these offsets, so another length here changes what they ask for.
const std::string kB = std::string(70000, 'b') + "end";
const std::string kC = "outside the base folder";

// The answer's value of header `name`, or empty.
std::string HeaderValue(const std::string& answer, const std::string& name) {
  const std::string header = Split(answer).header;
  // The leading CR LF ties the match to the start of a header line, so a name that is only the
  // tail of a longer one is not found. The comparison is exact, case included.
  const std::size_t start = header.find("\r\n" + name + ": ");
  if (start == std::string::npos) return std::string();
  // The 4 stands for the CR LF before the name and the colon and space after it: for "ETag" the
  // value starts 8 bytes after the match.
  const std::size_t value = start + name.size() + 4;
  return header.substr(value, header.find("\r\n", value) - value);
}

// It has no Content-Length and no body; the closing connection ends the answer. Every refusal is
// compared with these exact bytes, so a header added for one kind of refusal only would show up.
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\n"
    "Server: Indy/10.0.52\r\n\r\n";
// What a POST gets: a 200 that nothing has filled in, with neither a length nor a body, whether or
// not the path names a listed file.
const std::string kUntouched =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
    "Server: Indy/10.0.52\r\n\r\n";

// The answer to the probe of a pending check from outside.
std::string ProbeAnswer(const std::string& text) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nServer: Indy/10.0.52\r\n\r\n" + text;
}

// Runs a real server over five published files, two of which no longer exist as files by the time
// a request comes. Member order matters: members are destroyed in reverse, so the server goes
// first, while the publication, the log and the probe it was given still exist, and the folder
// goes last.
class RequestHandlerTest : public ::testing::Test {
 protected:
  // The files under base/ are asked for relative to that folder, so b.txt is "/sub/b.txt" and
  // c.txt, which lies outside, is "/../other/c.txt". The order of the calls is also the order in
  // which the index page is expected to list its links.
  RequestHandlerTest() {
    publication_.AddPath(folder_.WriteFile("base/a.txt", kA));
    publication_.AddPath(folder_.WriteFile("base/sub/b.txt", kB));
    publication_.AddPath(folder_.WriteFile("other/c.txt", kC));
    publication_.AddPath(folder_.WriteFile("base/gone.txt", "soon deleted"));
    publication_.AddPath(folder_.WriteFile("base/now-a-folder", "soon a folder"));
    // The page is built while all five files exist. The removals below come after it, so the
    // publication still lists two entries that the disk can no longer serve.
    publication_.RebuildIndex();
    std::filesystem::remove(folder_.At("base/gone.txt"));
    std::filesystem::remove(folder_.At("base/now-a-folder"));
    folder_.MakeFolder("base/now-a-folder");
  }
  // The setting is global and outlives the fixture. Without the reset, a test that turned the
  // index on would leave it on for those that follow.
  ~RequestHandlerTest() override { ServerSettings.MakeIndex = false; }

  // Port 0 lets the system pick a free port, so tests do not collide with each other or with other
  // programs; the real number is then asked from the server.
  std::uint16_t Start(bool makeIndex) {
    ServerSettings.MakeIndex = makeIndex;  // before the server runs, as the program does
    server_.Start(0);
    return server_.Server().BoundPort();
  }

  std::string IndexAnswer() {
    // Copies the page as it is at the time of the call, so an expected answer must be made after
    // the last RebuildIndex() that the request will see.
    const std::string page = *publication_.IndexHtml();
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; charset=" +
           platform::AnsiCharsetName() +
           "\r\n"
           "Content-Length: " +
           std::to_string(page.size()) + "\r\nServer: Indy/10.0.52\r\n\r\n" + page;
  }

  // Full paths on the disk, for making expected answers and for changing the files behind the
  // server's back; requests use the keys instead.
  std::string A() const { return folder_.At("base/a.txt"); }
  std::string B() const { return folder_.At("base/sub/b.txt"); }
  std::string C() const { return folder_.At("other/c.txt"); }

  nubrik::testing::TempFolder folder_;
  Publication publication_;
  AccessLog log_;
  LogWatcher watcher_{log_};
  ReachProbe probe_;
  FileServer server_{publication_, log_, &probe_};
};

// Both strings are complete: the request includes its closing blank line, and the answer runs from
// the status line to the last byte of the body.
struct Case {
  std::string request;
  std::string answer;
};

// Each case goes through a Fetch() of its own. The whole list, expected answers included, is built
// before the first request is sent, so it describes the files as they were at the call. A mismatch
// does not stop the cases after it.
void CheckAnswers(std::uint16_t port, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Fetch(port, c.request), c.answer);
  }
}

// Besides the plain outcomes, this pins down that the method's case does not matter, that a query
// is ignored when the target is looked up, that "/index.html" is no other name for the index, and
// that a POST is never given a file or the page.
TEST_F(RequestHandlerTest, AnswersEachOutcomeExactly) {
  ASSERT_EQ(publication_.Count(), 5u);
  std::uint16_t port = Start(true);
  CheckAnswers(port, {
                         {"GET /a.txt HTTP/1.1\r\n\r\n", FileAnswer(A())},
                         {"get /a.txt HTTP/1.0\r\n\r\n", FileAnswer(A())},
                         {"GET / HTTP/1.1\r\n\r\n", IndexAnswer()},
                         {"GET /?sort=name HTTP/1.1\r\n\r\n", IndexAnswer()},
                         {"GET /missing.txt HTTP/1.1\r\n\r\n", kNotFound},
                         {"GET /index.html HTTP/1.1\r\n\r\n", kNotFound},
                         {"POST /a.txt HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", kUntouched},
                         {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kUntouched},
                     });
}

TEST_F(RequestHandlerTest, AnswersTheProbeOfACheckFromOutsideOnlyWhileItIsPending) {
  // The index is on, so that the later cases can show that files and page are still served while a
  // check is pending.
  std::uint16_t port = Start(true);
  const std::string someNonce =
      "GET /.nubrik-reach/0123456789abcdef0123456789abcdef HTTP/1.1\r\n\r\n";
  // Nothing is pending yet, so even a well-formed nonce gets the answer of a missing file.
  EXPECT_EQ(Fetch(port, someNonce), kNotFound);

  const std::optional<ReachProbe::Pair> pair = probe_.Begin();
  ASSERT_TRUE(pair);
  // 32 characters, the length of the made-up nonce above: that one is then refused for its value
  // and not for its shape.
  ASSERT_EQ(pair->Nonce.size(), 32u);
  // If the two were equal, a server that merely repeated the path it was asked for would pass as
  // this one.
  ASSERT_NE(pair->Nonce, pair->Answer);
  const std::string path = "/.nubrik-reach/" + pair->Nonce;
  const std::string answered = ProbeAnswer(pair->Answer);
  // The path must match to the end: a slash after the nonce, no nonce at all or the nonce without
  // its folder all miss. A query is allowed. HEAD gets the 404 and POST the same empty 200 as on
  // any other path.
  CheckAnswers(port, {
                         {"GET " + path + " HTTP/1.1\r\n\r\n", answered},
                         {"GET " + path + "?x=1 HTTP/1.0\r\n\r\n", answered},
                         {someNonce, kNotFound},
                         {"GET " + path + "/ HTTP/1.1\r\n\r\n", kNotFound},
                         {"GET /.nubrik-reach/ HTTP/1.1\r\n\r\n", kNotFound},
                         {"GET /" + pair->Nonce + " HTTP/1.1\r\n\r\n", kNotFound},
                         {"HEAD " + path + " HTTP/1.1\r\n\r\n", kNotFound},
                         {"POST " + path + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kUntouched},
                         // The rest is served as ever meanwhile.
                         {"GET /a.txt HTTP/1.1\r\n\r\n", FileAnswer(A())},
                         {"GET / HTTP/1.1\r\n\r\n", IndexAnswer()},
                     });
  // Ending the check withdraws the nonce at once: the very path that was answered above is now a
  // missing file.
  probe_.End();
  EXPECT_EQ(Fetch(port, "GET " + path + " HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST_F(RequestHandlerTest, LeavesOnlyThePendingChecksOwnProbeOutOfTheLog) {
  // The echo's connection back would read as a stranger probing the machine;
  // anyone else asking for that path is a stranger and is logged as such.
  std::uint16_t port = Start(false);
  // The check stays pending through the whole loop below, so what differs between the requests is
  // only the method and the path.
  const std::optional<ReachProbe::Pair> pair = probe_.Begin();
  ASSERT_TRUE(pair);
  const std::string path = "/.nubrik-reach/" + pair->Nonce;
  const std::string otherNonce = "/.nubrik-reach/0123456789abcdef0123456789abcdef";
  const std::string requests[] = {
      "GET " + path,        // the check's own: no line
      "GET " + otherNonce,  // a wrong nonce
      "HEAD " + path,       // not the check's method
      "GET " + path + "/",
      "GET " + path + "?x=1",  // the check's own again: the query is no part of the path
      "GET /a.txt",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    Fetch(port, request + " HTTP/1.1\r\n\r\n");
  }
  probe_.End();
  Fetch(port, "GET " + path + " HTTP/1.1\r\n\r\n");  // once the check has ended
  server_.Stop();                                    // every disconnect handler has run
  // Disconnect lines are counted apart from the request lines, so the comparison does not depend
  // on whether one connection's end is logged before or after the next one's request.
  std::vector<std::string> requested;
  std::size_t disconnects = 0;
  for (const std::string& line : watcher_.Lines()) {
    if (line == "Disconnect: 127.0.0.1") {
      ++disconnects;
    } else {
      requested.push_back(line);
    }
  }
  const std::vector<std::string> expected = {
      "IP: 127.0.0.1 Method: GET Request: " + otherNonce,
      "IP: 127.0.0.1 Method: HEAD Request: " + path,
      "IP: 127.0.0.1 Method: GET Request: " + path + "/",
      "IP: 127.0.0.1 Method: GET Request: /a.txt",
      "IP: 127.0.0.1 Method: GET Request: " + path,
  };
  EXPECT_EQ(requested, expected);
  // Seven requests were sent and two of them, the plain probe and the one with a query, were the
  // check's own. Five disconnects therefore show that such a probe leaves out its disconnect line
  // as well as its request line.
  EXPECT_EQ(disconnects, expected.size());
}

TEST_F(RequestHandlerTest, AnswersRangesOfAFileExactly) {
  const std::string empty = folder_.WriteFile("base/empty.bin", "");
  // Added before the server starts. The page is not rebuilt, and need not be: a file is found
  // through the publication, and the index case compares with whatever page the publication holds.
  publication_.AddPath(empty);
  std::uint16_t port = Start(true);
  const std::string get = "GET /sub/b.txt HTTP/1.1\r\n";
  const std::string eTag = HeaderValue(Fetch(port, get + "\r\n"), "ETag");
  const std::string date = HeaderValue(Fetch(port, get + "\r\n"), "Last-Modified");
  // An empty tag or date would turn the If-Range cases below into requests with an empty header,
  // which test something else.
  ASSERT_FALSE(eTag.empty());
  ASSERT_FALSE(date.empty());
  // Range ends are inclusive, so the last valid offset is 70,002. "bytes=70000-" and "bytes=-3"
  // both mean the 3 bytes "end", while "bytes=70003-" starts one past the last byte and cannot be
  // satisfied.
  const std::size_t end = kB.size() - 1;
  // An end beyond the file is cut to 70,002, and a suffix longer than the file yields all of it,
  // still as a partial answer. An empty file satisfies no range, not even "0-". If-Range is
  // decided first: with another version's tag, a weak tag or a date, the range is dropped and even
  // "bytes=70003-" gets the whole file, while with the right tag it stays unsatisfiable.
  CheckAnswers(
      port,
      {
          {get + "Range: bytes=0-9\r\n\r\n", PartAnswer(B(), 0, 9)},
          {get + "Range: bytes=70000-\r\n\r\n", PartAnswer(B(), 70000, end)},
          {get + "Range: bytes=-3\r\n\r\n", PartAnswer(B(), 70000, end)},
          {get + "Range: bytes=65536-99999999\r\n\r\n", PartAnswer(B(), 65536, end)},
          {get + "range: Bytes=5-5\r\n\r\n", PartAnswer(B(), 5, 5)},
          {get + "Range: bytes=-999999\r\n\r\n", PartAnswer(B(), 0, end)},
          {get + "Range: bytes=70003-\r\n\r\n", UnsatisfiableAnswer(kB.size())},
          {get + "Range: bytes=-0\r\n\r\n", UnsatisfiableAnswer(kB.size())},
          {"GET /empty.bin HTTP/1.1\r\nRange: bytes=0-\r\n\r\n", UnsatisfiableAnswer(0)},
          // Malformed, another unit, more than one range: the whole file.
          {get + "Range: bytes=9-0\r\n\r\n", FileAnswer(B())},
          {get + "Range: bytes=x-\r\n\r\n", FileAnswer(B())},
          {get + "Range: lines=0-9\r\n\r\n", FileAnswer(B())},
          {get + "Range: bytes=0-9,20-29\r\n\r\n", FileAnswer(B())},
          {get + "Range: bytes=0-9\r\nRange: bytes=20-29\r\n\r\n", FileAnswer(B())},
          // If-Range names this version, or another one; a date never
          // vouches for the version.
          {get + "Range: bytes=0-9\r\nIf-Range: " + eTag + "\r\n\r\n", PartAnswer(B(), 0, 9)},
          {get + "If-Range: " + date + "\r\nRange: bytes=0-9\r\n\r\n", FileAnswer(B())},
          {get + "Range: bytes=70003-\r\nIf-Range: " + eTag + "\r\n\r\n",
           UnsatisfiableAnswer(kB.size())},
          {get + "Range: bytes=0-9\r\nIf-Range: \"other\"\r\n\r\n", FileAnswer(B())},
          {get + "Range: bytes=0-9\r\nIf-Range: W/" + eTag + "\r\n\r\n", FileAnswer(B())},
          {get + "Range: bytes=70003-\r\nIf-Range: \"other\"\r\n\r\n", FileAnswer(B())},
          {get + "If-Range: " + eTag + "\r\n\r\n", FileAnswer(B())},
          // Nothing but a file has ranges.
          {"GET / HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n", IndexAnswer()},
          {"GET /missing.txt HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n", kNotFound},
          {"POST /a.txt HTTP/1.1\r\nRange: bytes=0-1\r\nContent-Length: 0\r\n\r\n", kUntouched},
      });
}

TEST_F(RequestHandlerTest, AnswersHeadWithTheHeaderOfGet) {
  std::uint16_t port = Start(true);
  const std::string requests[] = {
      " /a.txt HTTP/1.1\r\n\r\n",
      " /sub/b.txt HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n",
      " /sub/b.txt HTTP/1.1\r\nRange: bytes=80000-\r\n\r\n",
      " / HTTP/1.1\r\n\r\n",
      " /missing.txt HTTP/1.1\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    const std::string get = Fetch(port, "GET" + request);
    const std::string head = Fetch(port, "HEAD" + request);
    // Byte for byte the header of GET, including the Content-Length of a body that is not sent.
    // This covers the whole file, a satisfiable range, one that starts past the end (80,000 of
    // 70,003), the index and a missing file.
    EXPECT_EQ(head, Split(get).header);
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  }
  // A file that cannot be opened: the 500 with its length, without the text.
  nubrik::testing::ReplacedFiles refusing([](const std::string&) { return nullptr; });
  const std::string get = Fetch(port, "GET /a.txt HTTP/1.1\r\n\r\n");
  // Makes sure the replaced file system is in effect. Otherwise both requests would get the
  // ordinary 200, and the comparison below would pass without touching the failure.
  ASSERT_TRUE(get.starts_with("HTTP/1.1 500 ")) << get;
  EXPECT_EQ(Fetch(port, "HEAD /a.txt HTTP/1.1\r\n\r\n"), Split(get).header);
}

TEST_F(RequestHandlerTest, AnswersHeadOfTheRootLikeGetWithoutTheIndex) {
  std::uint16_t port = Start(false);
  // With the index off, the root is a missing file for HEAD as it is for GET, not the empty 200
  // that a POST gets.
  CheckAnswers(port, {{"HEAD / HTTP/1.1\r\n\r\n", kNotFound}});
}

TEST_F(RequestHandlerTest, SendsTheWholeNewFileForTheOldVersionsValidators) {
  std::uint16_t port = Start(false);
  const std::string get = "GET /a.txt HTTP/1.1\r\n";
  const std::string before = Fetch(port, get + "\r\n");
  const std::string oldTag = HeaderValue(before, "ETag");
  const std::string oldDate = HeaderValue(before, "Last-Modified");

  // The same size, written in place, and a time ten seconds on, so even a
  // file system that keeps whole seconds tells the versions apart.
  const std::string changed(kA.size(), 'N');
  folder_.WriteFile("base/a.txt", changed);
  std::filesystem::last_write_time(
      A(), std::filesystem::last_write_time(A()) + std::chrono::seconds(10));
  const std::string after = Fetch(port, get + "\r\n");
  // Both validators must have changed, or the cases below would send the current version's values
  // and prove nothing about old ones.
  ASSERT_NE(HeaderValue(after, "ETag"), oldTag);
  ASSERT_NE(HeaderValue(after, "Last-Modified"), oldDate);
  // A client resuming at byte 5 with an old validator must not join new bytes to old ones, so it
  // gets the whole file. Without If-Range it makes no such condition and gets bytes 5 to 13 of the
  // new version.
  CheckAnswers(port,
               {
                   {get + "Range: bytes=5-\r\nIf-Range: " + oldTag + "\r\n\r\n", FileAnswer(A())},
                   {get + "Range: bytes=5-\r\nIf-Range: " + oldDate + "\r\n\r\n", FileAnswer(A())},
                   {get + "Range: bytes=5-\r\n\r\n", PartAnswer(A(), 5, kA.size() - 1)},
               });
  // Compared with the text written above, so this check does not rest on how the expected answers
  // are made.
  EXPECT_EQ(Split(Fetch(port, get + "\r\n")).body, changed);

  // Another file put in its place with the same size and time: only the
  // identity tells them apart.
  const std::string tag = HeaderValue(after, "ETag");
  // Written under a second name on purpose: writing to a.txt itself would change the content of
  // the same file, and its identity would stay as it was.
  const std::string other = folder_.WriteFile("base/a.txt.new", std::string(kA.size(), 'O'));
  // The time is copied before the rename, while a.txt still is the old version; the rename then
  // carries the new file's own time along with it.
  std::filesystem::last_write_time(other, std::filesystem::last_write_time(A()));
  std::filesystem::rename(other, A());
  CheckAnswers(port, {{get + "Range: bytes=5-\r\nIf-Range: " + tag + "\r\n\r\n", FileAnswer(A())}});
  EXPECT_NE(HeaderValue(Fetch(port, get + "\r\n"), "ETag"), tag);
}

TEST_F(RequestHandlerTest, SendsTheWholeFileForADateThatTwoVersionsShare) {
  // Both versions written within one second: the date cannot tell them apart.
  using namespace std::chrono_literals;
  // A whole second, so that adding 100 ms and 700 ms gives two times that both fall within it.
  // Last-Modified counts in whole seconds and shows the same value for both.
  const auto second =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1000000000)));
  std::filesystem::last_write_time(A(), second + 100ms);
  std::uint16_t port = Start(false);
  const std::string get = "GET /a.txt HTTP/1.1\r\n";
  const std::string date = HeaderValue(Fetch(port, get + "\r\n"), "Last-Modified");
  folder_.WriteFile("base/a.txt", std::string(kA.size(), 'N'));
  std::filesystem::last_write_time(A(), second + 700ms);
  // The premise of the test: the file has changed, yet its date reads the same. If the dates
  // differed, the range could be refused merely for a date that does not match.
  ASSERT_EQ(HeaderValue(Fetch(port, get + "\r\n"), "Last-Modified"), date);
  // The date equals the current Last-Modified exactly and the range is still dropped, because a
  // match does not prove that the client's bytes came from this version.
  CheckAnswers(port,
               {{get + "Range: bytes=5-\r\nIf-Range: " + date + "\r\n\r\n", FileAnswer(A())}});
}

TEST_F(RequestHandlerTest, LastModifiedIsTheFilesTimeOfLastWrite) {
  // 2001-09-09 01:46:40 UTC.
  std::filesystem::last_write_time(A(), std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                            std::chrono::seconds(1000000000))));
  std::uint16_t port = Start(false);
  // Checked against a literal, so the conversion from the file clock to UTC and the form of the
  // date, down to the zero before the 9, are both covered.
  EXPECT_EQ(HeaderValue(Fetch(port, "GET /a.txt HTTP/1.1\r\n\r\n"), "Last-Modified"),
            "Sun, 09 Sep 2001 01:46:40 GMT");
}

#ifndef _WIN32
// The Windows build has its own, on a sparse file (win32_serving_test).
TEST_F(RequestHandlerTest, SendsRangesBeyondFourGiB) {
  const std::uint64_t size = nubrik::testing::kBigFileSize;
  const std::string path = folder_.WriteFile("base/big.bin", "");
  // Growing an empty file fills it with zeros without writing them, which file systems that
  // support holes store in next to no space. It stops 5 bytes short to leave room for the tail.
  std::filesystem::resize_file(path, size - 5);
  {
    // Appending "tail!" brings the file to exactly the wanted size and gives its end bytes that
    // cannot be mistaken for the zeros before them. The block closes the stream, so the data is
    // written out before the file is published.
    std::ofstream tail(path, std::ios::binary | std::ios::app);
    tail << "tail!";
  }
  publication_.AddPath(path);
  std::uint16_t port = Start(false);
  const std::string sizeText = std::to_string(size);
  for (const nubrik::testing::BigFileRange& c : nubrik::testing::RangesOfTheBigFile()) {
    SCOPED_TRACE(c.range);
    const std::string answer =
        Fetch(port, "GET /big.bin HTTP/1.1\r\nRange: " + c.range + "\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 206 Partial Content\r\n")) << answer;
    EXPECT_EQ(HeaderValue(answer, "Content-Range"), c.contentRange);
    EXPECT_EQ(HeaderValue(answer, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(Split(answer).body, c.body);
  }
  // The size itself is the first offset past the end, so this range cannot be satisfied. An offset
  // cut to 32 bits would land inside the file and be answered.
  EXPECT_EQ(Fetch(port, "GET /big.bin HTTP/1.1\r\nRange: bytes=" + sizeText + "-\r\n\r\n"),
            UnsatisfiableAnswer(size));
  // HEAD tells the whole size and sends nothing.
  const std::string head = Fetch(port, "HEAD /big.bin HTTP/1.1\r\n\r\n");
  EXPECT_EQ(HeaderValue(head, "Content-Length"), sizeText);
  EXPECT_EQ(Split(head).body, "");
}
#endif

TEST_F(RequestHandlerTest, AnswersTheRootWithNotFoundWithoutMakeIndex) {
  std::uint16_t port = Start(false);
  CheckAnswers(port, {{"GET / HTTP/1.1\r\n\r\n", kNotFound}});
}

TEST_F(RequestHandlerTest, FindsTheFileByItsKey) {
  std::uint16_t port = Start(false);
  // Letter case does not matter, and an encoded slash or a backslash separates like a plain one;
  // an absolute URL counts by its path alone. Beyond that the key must match whole: c.txt is found
  // only with the ".." it is listed under, and a folder, a slash after a file name or an encoded
  // zero byte finds nothing.
  CheckAnswers(port,
               {
                   {"GET /sub/b.txt HTTP/1.1\r\n\r\n", FileAnswer(B())},
                   {"GET /SUB/B.TXT HTTP/1.1\r\n\r\n", FileAnswer(B())},
                   {"GET /sub%2Fb.txt HTTP/1.1\r\n\r\n", FileAnswer(B())},
                   {"GET /sub\\b.txt HTTP/1.1\r\n\r\n", FileAnswer(B())},
                   {"GET http://example.test:8080/sub/b.txt HTTP/1.1\r\n\r\n", FileAnswer(B())},
                   // The key has ".." steps; nothing resolves them.
                   {"GET /../other/c.txt HTTP/1.1\r\n\r\n", FileAnswer(C())},
                   {"GET /other/c.txt HTTP/1.1\r\n\r\n", kNotFound},
                   {"GET /sub/ HTTP/1.1\r\n\r\n", kNotFound},
                   {"GET /sub HTTP/1.1\r\n\r\n", kNotFound},
                   {"GET /sub/b.txt/ HTTP/1.1\r\n\r\n", kNotFound},
                   {"GET /a.txt%00 HTTP/1.1\r\n\r\n", kNotFound},
                   // Listed, but deleted from the disk or replaced by a folder.
                   {"GET /gone.txt HTTP/1.1\r\n\r\n", kNotFound},
                   {"GET /now-a-folder HTTP/1.1\r\n\r\n", kNotFound},
               });
  EXPECT_EQ(publication_.Count(), 5u);  // the entries stay listed
}

#ifndef _WIN32
// A file published beside a BaseFolder that is a folder link: its listed
// address serves it, never the file of the same name beside the link's target.
TEST(LinkedBaseFolderTest, TheListedAddressAnswersThePublishedFile) {
  nubrik::testing::TempFolder folder;
  folder.WriteFile("real/pub/a.txt", "a");
  // The decoy. The system follows the link before it applies "..", so opening
  // "home/link/../other/c.txt" as it stands would reach this file. The ".." has to be folded in
  // the text of the path, which leads to home/other/c.txt instead.
  folder.WriteFile("real/other/c.txt", "SECRET");
  folder.WriteFile("home/other/c.txt", "published");
  // Comes after the files, since writing them is what creates both real/pub and the home folder
  // that the link is placed in.
  std::filesystem::create_directory_symlink(folder.At("real/pub"), folder.At("home/link"));
  Publication publication;
  publication.AddPath(folder.At("home/link/a.txt"));
  publication.AddPath(folder.At("home/other/c.txt"));
  ASSERT_EQ(publication.Count(), 2u);
  // The key is relative to the link's own folder, not to its target's. Without this the request
  // below would not exercise the ".." step.
  ASSERT_EQ(publication.Entry(1), "../other/c.txt");
  AccessLog log;
  FileServer server(publication, log);
  server.Start(0);
  CheckAnswers(
      server.Server().BoundPort(),
      {{"GET /..%2Fother/c.txt HTTP/1.1\r\n\r\n", FileAnswer(folder.At("home/other/c.txt"))},
       {"GET /a.txt HTTP/1.1\r\n\r\n", FileAnswer(folder.At("home/link/a.txt"))}});
}
#endif

TEST_F(RequestHandlerTest, AnswersAFileThatCannotBeOpenedWith500NamingOnlyItsKey) {
  std::uint16_t port = Start(false);
  nubrik::testing::ReplacedFiles refusing([](const std::string&) { return nullptr; });
  // The fixed words are converted to the system's code page, while the name is inserted as it is.
  // The same text serves for both messages; only the name differs.
  auto message = [](const std::string& name) {
    return platform::Utf8ToAnsi("ファイル ") + name + platform::Utf8ToAnsi(" は開けません");
  };
  // The client learns nothing of the user's folders; the log tells the user
  // where the file is.
  const std::string toClient = message(std::string("sub") + platform::kPathSeparator + "b.txt");
  CheckAnswers(port, {{"GET /sub/b.txt HTTP/1.1\r\n\r\n",
                       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
                       "Content-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(toClient.size()) + "\r\nServer: Indy/10.0.52\r\n\r\n" +
                           toClient}});
  // The lines come from the server's side and may arrive after the client has its answer. Three
  // are due: the request, the failure and the disconnect.
  ASSERT_TRUE(watcher_.WaitFor(3));
  EXPECT_EQ(watcher_.Lines(), (std::vector<std::string>{
                                  "IP: 127.0.0.1 Method: GET Request: /sub/b.txt",
                                  message(folder_.At("base/sub/b.txt")), "Disconnect: 127.0.0.1"}));
}

TEST_F(RequestHandlerTest, AnswersTheRootFromTheOneSharedPage) {
  // Every slow reader of a copy would hold the whole page (5 MB for fifty
  // thousand files) for as long as its send lasts.
  ServerSettings.MakeIndex = true;
  // The handler is called directly, with a connection that has no socket: nothing is sent, and the
  // test can look at the body that the answer holds.
  RequestHandler handler(publication_, log_);
  const http::ServerLimits limits;
  http::Connection connection(platform::kNoSocket, "192.0.2.7", "192.0.2.7", limits);
  http::ResponseInfo first(connection, false);
  handler.IdHTTPServer1CommandGet({"192.0.2.7", "GET", "/", {}, {}}, first);
  const std::shared_ptr<const std::string> page = publication_.IndexHtml();
  // Compares addresses, not text: an equal copy would pass a comparison of contents, and only the
  // same buffer shows that the page is shared.
  EXPECT_EQ(first.BodyText.Text().data(), page->data());

  // A rebuilt page replaces it whole: an answer on its way keeps the page it
  // took, the next one takes the new page.
  publication_.AddPath(folder_.WriteFile("base/new.txt", "new"));
  publication_.RebuildIndex();
  http::ResponseInfo second(connection, false);
  handler.IdHTTPServer1CommandGet({"192.0.2.7", "GET", "/", {}, {}}, second);
  // The rebuild must not write into the old page. The pointer taken earlier keeps that page alive
  // here, so the first answer can still be compared with it.
  EXPECT_EQ(first.BodyText.Text(), *page);
  EXPECT_EQ(second.BodyText.Text().data(), publication_.IndexHtml()->data());
  // new.txt was added in between, so the texts must differ; this rules out that the second answer
  // was given the old page.
  EXPECT_NE(second.BodyText.Text(), *page);
}

TEST_F(RequestHandlerTest, LogsTheRequestThenTheDisconnect) {
  struct LogCase {
    std::string request;
    std::vector<std::string> lines;
  };
  // The path is logged decoded and without its query, except that control bytes stay in their
  // encoded form. A method the handler does not serve, such as PUT, leaves only the disconnect.
  const LogCase cases[] = {
      {"GET /sub/b.txt HTTP/1.1\r\n\r\n",
       {"IP: 127.0.0.1 Method: GET Request: /sub/b.txt", "Disconnect: 127.0.0.1"}},
      {"HEAD /a.txt HTTP/1.1\r\n\r\n",
       {"IP: 127.0.0.1 Method: HEAD Request: /a.txt", "Disconnect: 127.0.0.1"}},
      {"GET /a%20b.txt?secret=1 HTTP/1.1\r\n\r\n",
       {"IP: 127.0.0.1 Method: GET Request: /a b.txt", "Disconnect: 127.0.0.1"}},
      // Control bytes cannot start a forged line.
      {"GET /x%0D%0AIP:%201.2.3.4 HTTP/1.1\r\n\r\n",
       {"IP: 127.0.0.1 Method: GET Request: /x%0D%0AIP: 1.2.3.4", "Disconnect: 127.0.0.1"}},
      {"PUT /a.txt HTTP/1.1\r\n\r\n", {"Disconnect: 127.0.0.1"}},
  };
  std::uint16_t port = Start(false);
  std::size_t seen = 0;
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.request);
    Fetch(port, c.request);
    // Waits for the disconnect line of this case too. Otherwise a late line could be counted among
    // those of the next request.
    ASSERT_TRUE(watcher_.WaitFor(seen + c.lines.size()));
    std::vector<std::string> lines(watcher_.Lines().begin() + static_cast<std::ptrdiff_t>(seen),
                                   watcher_.Lines().end());
    EXPECT_EQ(lines, c.lines);
    seen = watcher_.Lines().size();
  }
}

// Behind a secret: everything lives under "/TOKEN/", and whatever else is
// asked gets the 404 of a missing file.
class SecretRequestTest : public RequestHandlerTest {
 protected:
  // Upper and lower case are mixed so that a lower-cased copy is a different string, and it ends
  // in "w" so that one more "w" makes a near miss. It must stay above kUnder, whose initial value
  // is read from it.
  static inline const std::string kToken = "AAECAwQFBgcICQoLDA0ODw";
  static inline const std::string kUnder = "/" + kToken;

  // The link base is written into the page when the page is built, and the fixture has already
  // built one without it, so the page has to be rebuilt after the base is set. The secret is set
  // before the server starts, so no request is answered without it.
  std::uint16_t StartBehindTheToken() {
    publication_.SetIndexLinkBase(kUnder + "/");
    publication_.RebuildIndex();
    server_.SetSecret(kToken);
    return Start(true);
  }
};

TEST_F(SecretRequestTest, OnlyPathsUnderTheTokenAreAnswered) {
  std::uint16_t port = StartBehindTheToken();
  const std::string& t = kUnder;
  // The token must be the whole first step of the path, once: cut by its last letter, one letter
  // longer, in lower case, after an extra slash, below another folder or doubled, it gets the 404.
  // A POST shows the difference too, with the empty 200 under the token and the 404 elsewhere.
  CheckAnswers(
      port,
      {
          {"GET " + t + "/a.txt HTTP/1.1\r\n\r\n", FileAnswer(A())},
          {"GET " + t + "/SUB/B.TXT HTTP/1.1\r\n\r\n", FileAnswer(B())},
          {"GET " + t + "/..%2Fother/c.txt HTTP/1.1\r\n\r\n", FileAnswer(C())},
          {"GET http://example.test:8080" + t + "/a.txt HTTP/1.1\r\n\r\n", FileAnswer(A())},
          {"GET " + t + "/sub/b.txt HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n", PartAnswer(B(), 0, 9)},
          {"GET " + t + "/ HTTP/1.1\r\n\r\n", IndexAnswer()},
          {"GET " + t + "/?sort=name HTTP/1.1\r\n\r\n", IndexAnswer()},
          {"POST " + t + "/a.txt HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kUntouched},
          {"GET " + t + "/missing.txt HTTP/1.1\r\n\r\n", kNotFound},
          {"GET " + t + "/sub/ HTTP/1.1\r\n\r\n", kNotFound},
          // No token, or something like it: the answer of a missing file,
          // whatever the method, so nothing tells a stranger more.
          {"GET / HTTP/1.1\r\n\r\n", kNotFound},
          {"GET /a.txt HTTP/1.1\r\n\r\n", kNotFound},
          {"HEAD /a.txt HTTP/1.1\r\n\r\n", kNotFound},
          {"POST /a.txt HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kNotFound},
          {"GET /a.txt?" + kToken + " HTTP/1.1\r\n\r\n", kNotFound},
          {"GET " + t + " HTTP/1.1\r\n\r\n", kNotFound},  // the index is "/TOKEN/"
          {"GET " + t.substr(0, t.size() - 1) + "/a.txt HTTP/1.1\r\n\r\n", kNotFound},
          {"GET " + t + "w/a.txt HTTP/1.1\r\n\r\n", kNotFound},
          {"GET /aaecawqfbgcicqolda0odw/a.txt HTTP/1.1\r\n\r\n",
           kNotFound},  // keys ignore case; the token does not
          {"GET /" + t + "/a.txt HTTP/1.1\r\n\r\n", kNotFound},
          {"GET /sub" + t + "/b.txt HTTP/1.1\r\n\r\n", kNotFound},
          {"GET " + t + t + "/a.txt HTTP/1.1\r\n\r\n", kNotFound},
      });
}

TEST_F(SecretRequestTest, ThePendingProbeIsAnsweredBesideTheTokenAndOpensNothingElse) {
  std::uint16_t port = StartBehindTheToken();
  const std::optional<ReachProbe::Pair> pair = probe_.Begin();
  ASSERT_TRUE(pair);
  const std::string path = "/.nubrik-reach/" + pair->Nonce;
  // The probe's path works only at the top level and only as it stands. Put under the token it is
  // a missing file, and ".." steps added after it do not lead to a published one.
  CheckAnswers(port, {
                         // The echo knows no token.
                         {"GET " + path + " HTTP/1.1\r\n\r\n", ProbeAnswer(pair->Answer)},
                         {"GET " + kUnder + path + " HTTP/1.1\r\n\r\n", kNotFound},
                         {"GET " + path + "/../../a.txt HTTP/1.1\r\n\r\n", kNotFound},
                         {"HEAD " + path + " HTTP/1.1\r\n\r\n", kNotFound},
                         {"GET /a.txt HTTP/1.1\r\n\r\n", kNotFound},
                         {"GET / HTTP/1.1\r\n\r\n", kNotFound},
                     });
  probe_.End();
  EXPECT_EQ(Fetch(port, "GET " + path + " HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST_F(SecretRequestTest, TheIndexPagesLinksCarryTheTokenAndServeTheirFiles) {
  std::uint16_t port = StartBehindTheToken();
  const std::string page = Split(Fetch(port, "GET " + kUnder + "/ HTTP/1.1\r\n\r\n")).body;
  std::vector<std::string> targets;
  // Collects the link targets in page order. The 6 below is the length of the text searched for,
  // so each target starts right after its opening quote and runs to the next one.
  for (std::size_t at = page.find("href=\""); at != std::string::npos;
       at = page.find("href=\"", at + 1)) {
    const std::size_t start = at + 6;
    targets.push_back(page.substr(start, page.find('"', start) - start));
  }
  // One link for each of the five entries, also for the two that are gone from the disk. It also
  // keeps the loop below within the list of five answers.
  ASSERT_EQ(targets.size(), publication_.Count());
  // In the order in which the fixture added the files; the last two are the deleted file and the
  // one replaced by a folder.
  const std::string answers[] = {FileAnswer(A()), FileAnswer(B()), FileAnswer(C()), kNotFound,
                                 kNotFound};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_TRUE(targets[i].starts_with(kUnder + "/"));
    // The target is requested exactly as the page has it, so any escaping in the link has to be
    // undone by the server to the right key.
    EXPECT_EQ(Fetch(port, "GET " + targets[i] + " HTTP/1.1\r\n\r\n"), answers[i]);
  }
}

TEST_F(SecretRequestTest, TheLogShowsWhatWasAskedWithoutTheToken) {
  std::uint16_t port = StartBehindTheToken();
  // Masking works on the decoded path: "%41" is "A", the token's first letter, so that spelling is
  // hidden too. Each occurrence becomes one "***", which makes two in a row "******", and the text
  // around it stays. The token without its first letter is not the token and is shown.
  const std::pair<std::string, std::string> cases[] = {
      {"GET " + kUnder + "/sub/b.txt", "IP: 127.0.0.1 Method: GET Request: /***/sub/b.txt"},
      {"HEAD " + kUnder + "/a%20b.txt?x=1", "IP: 127.0.0.1 Method: HEAD Request: /***/a b.txt"},
      {"GET " + kUnder, "IP: 127.0.0.1 Method: GET Request: /***"},
      // The token percent-encoded is the token.
      {"GET /%41" + kToken.substr(1) + "/a.txt", "IP: 127.0.0.1 Method: GET Request: /***/a.txt"},
      // Wherever else it stands, however often: every occurrence.
      {"GET " + kUnder + ",/a.txt", "IP: 127.0.0.1 Method: GET Request: /***,/a.txt"},
      {"GET " + kUnder + ")", "IP: 127.0.0.1 Method: GET Request: /***)"},
      {"GET " + kUnder + ".", "IP: 127.0.0.1 Method: GET Request: /***."},
      {"GET /" + kUnder + "/a.txt", "IP: 127.0.0.1 Method: GET Request: //***/a.txt"},
      {"GET /x" + kUnder + "/a.txt", "IP: 127.0.0.1 Method: GET Request: /x/***/a.txt"},
      {"GET " + kUnder + "/.." + kUnder + "/a.txt",
       "IP: 127.0.0.1 Method: GET Request: /***/../***/a.txt"},
      {"GET " + kUnder + kToken + "/a.txt", "IP: 127.0.0.1 Method: GET Request: /******/a.txt"},
      {"GET /a" + kToken + "b", "IP: 127.0.0.1 Method: GET Request: /a***b"},
      // Anything else is shown as it was asked; the token is compared exactly.
      {"GET /guess/a.txt", "IP: 127.0.0.1 Method: GET Request: /guess/a.txt"},
      {"GET /a.txt", "IP: 127.0.0.1 Method: GET Request: /a.txt"},
      {"GET /" + kToken.substr(1) + "/a.txt",
       "IP: 127.0.0.1 Method: GET Request: /" + kToken.substr(1) + "/a.txt"},
  };
  // Every request here leaves exactly two lines, its own and the disconnect, so the count moves on
  // by 2 and tells where the next case's lines begin.
  std::size_t seen = 0;
  for (const auto& [request, line] : cases) {
    SCOPED_TRACE(request);
    Fetch(port, request + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(watcher_.WaitFor(seen + 2));
    EXPECT_EQ(watcher_.Lines()[seen], line);
    EXPECT_EQ(watcher_.Lines()[seen + 1], "Disconnect: 127.0.0.1");
    seen += 2;
  }
}

TEST(PathOfKeyTest, JoinsRelativeKeysFoldingDotStepsAndTakesFullPathsAsTheyAre) {
  struct PathCase {
    std::string base;
    std::string key;
    std::string path;
  };
  // Every base ends with a separator, so a relative key is simply appended and its ".." steps are
  // then folded by text: "/home/link/" with "../../real/c.txt" drops "link" and "home" and gives
  // "/real/c.txt". A key that is already a full path ignores the base; what counts as one depends
  // on the platform.
  const PathCase cases[] = {
#ifdef _WIN32
      {"C:\\base\\", "sub\\b.txt", "C:\\base\\sub\\b.txt"},
      {"C:\\base\\", "..\\other\\c.txt", "C:\\other\\c.txt"},
      {"C:\\base\\deep\\", "..\\..\\c.txt", "C:\\c.txt"},
      {"C:\\base\\", "D:\\x\\d.txt", "D:\\x\\d.txt"},
      {"C:\\base\\", "\\\\server\\share\\e.txt", "\\\\server\\share\\e.txt"},
#else
      {"/base/", "sub/b.txt", "/base/sub/b.txt"},
      {"/base/", "../other/c.txt", "/other/c.txt"},
      {"/home/link/", "../../real/c.txt", "/real/c.txt"},
      {"/base/", "D:/x/d.txt", "/base/D:/x/d.txt"},  // ":" is an ordinary character here
      {"/base/", "/elsewhere/d.txt", "/elsewhere/d.txt"},
#endif
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(PathOfKey(c.base, c.key), c.path);
  }
}

}  // namespace
}  // namespace nubrik
