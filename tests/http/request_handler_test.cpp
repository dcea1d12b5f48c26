// The request handler behind a real server: what reaches the client for each
// outcome, which file a request path serves, and the access-log lines.
#include "http/request_handler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/server_settings.h"
#include "http/file_server.h"
#include "platform/code_page.h"
#include "replaced_files.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace nubrik {
namespace {

using nubrik::testing::Fetch;
using nubrik::testing::LogWatcher;
using nubrik::testing::RawClient;

const std::string kA = "content of a\r\n";
const std::string kB = std::string(70000, 'b') + "end";
const std::string kC = "outside the base folder";

std::string FileAnswer(const std::string& content) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: " +
         std::to_string(content.size()) + "\r\nServer: Indy/10.0.52\r\n\r\n" + content;
}
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\n"
    "Server: Indy/10.0.52\r\n\r\n";
const std::string kUntouched =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
    "Server: Indy/10.0.52\r\n\r\n";

class RequestHandlerTest : public ::testing::Test {
 protected:
  RequestHandlerTest() {
    publication_.AddPath(folder_.WriteFile("base/a.txt", kA));
    publication_.AddPath(folder_.WriteFile("base/sub/b.txt", kB));
    publication_.AddPath(folder_.WriteFile("other/c.txt", kC));
    publication_.AddPath(folder_.WriteFile("base/gone.txt", "soon deleted"));
    publication_.AddPath(folder_.WriteFile("base/now-a-folder", "soon a folder"));
    publication_.RebuildIndex();
    std::filesystem::remove(folder_.At("base/gone.txt"));
    std::filesystem::remove(folder_.At("base/now-a-folder"));
    folder_.MakeFolder("base/now-a-folder");
  }
  ~RequestHandlerTest() override { ServerSettings.MakeIndex = false; }

  std::uint16_t Start(bool makeIndex) {
    ServerSettings.MakeIndex = makeIndex;  // before the server runs, as the program does
    server_.Start(0);
    return server_.Server().BoundPort();
  }

  std::string IndexAnswer() {
    const std::string page = *publication_.IndexHtml();
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; charset=" +
           platform::AnsiCharsetName() +
           "\r\n"
           "Content-Length: " +
           std::to_string(page.size()) + "\r\nServer: Indy/10.0.52\r\n\r\n" + page;
  }

  nubrik::testing::TempFolder folder_;
  Publication publication_;
  AccessLog log_;
  LogWatcher watcher_{log_};
  FileServer server_{publication_, log_};
};

struct Case {
  std::string request;
  std::string answer;
};

void CheckAnswers(std::uint16_t port, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Fetch(port, c.request), c.answer);
  }
}

TEST_F(RequestHandlerTest, AnswersEachOutcomeExactly) {
  ASSERT_EQ(publication_.Count(), 5u);
  std::uint16_t port = Start(true);
  CheckAnswers(port, {
                         {"GET /a.txt HTTP/1.1\r\n\r\n", FileAnswer(kA)},
                         {"get /a.txt HTTP/1.0\r\n\r\n", FileAnswer(kA)},
                         {"GET / HTTP/1.1\r\n\r\n", IndexAnswer()},
                         {"GET /?sort=name HTTP/1.1\r\n\r\n", IndexAnswer()},
                         {"GET /missing.txt HTTP/1.1\r\n\r\n", kNotFound},
                         {"GET /index.html HTTP/1.1\r\n\r\n", kNotFound},
                         {"HEAD /a.txt HTTP/1.1\r\n\r\n", kUntouched},
                         {"POST /a.txt HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", kUntouched},
                         {"HEAD / HTTP/1.1\r\n\r\n", kUntouched},
                     });
}

TEST_F(RequestHandlerTest, AnswersTheRootWithNotFoundWithoutMakeIndex) {
  std::uint16_t port = Start(false);
  CheckAnswers(port, {{"GET / HTTP/1.1\r\n\r\n", kNotFound}});
}

TEST_F(RequestHandlerTest, FindsTheFileByItsKey) {
  std::uint16_t port = Start(false);
  CheckAnswers(port,
               {
                   {"GET /sub/b.txt HTTP/1.1\r\n\r\n", FileAnswer(kB)},
                   {"GET /SUB/B.TXT HTTP/1.1\r\n\r\n", FileAnswer(kB)},
                   {"GET /sub%2Fb.txt HTTP/1.1\r\n\r\n", FileAnswer(kB)},
                   {"GET /sub\\b.txt HTTP/1.1\r\n\r\n", FileAnswer(kB)},
                   {"GET http://example.test:8080/sub/b.txt HTTP/1.1\r\n\r\n", FileAnswer(kB)},
                   // The key has ".." steps; nothing resolves them.
                   {"GET /../other/c.txt HTTP/1.1\r\n\r\n", FileAnswer(kC)},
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
  folder.WriteFile("real/other/c.txt", "SECRET");
  folder.WriteFile("home/other/c.txt", "published");
  std::filesystem::create_directory_symlink(folder.At("real/pub"), folder.At("home/link"));
  Publication publication;
  publication.AddPath(folder.At("home/link/a.txt"));
  publication.AddPath(folder.At("home/other/c.txt"));
  ASSERT_EQ(publication.Count(), 2u);
  ASSERT_EQ(publication.Entry(1), "../other/c.txt");
  AccessLog log;
  FileServer server(publication, log);
  server.Start(0);
  CheckAnswers(server.Server().BoundPort(),
               {{"GET /..%2Fother/c.txt HTTP/1.1\r\n\r\n", FileAnswer("published")},
                {"GET /a.txt HTTP/1.1\r\n\r\n", FileAnswer("a")}});
}
#endif

TEST_F(RequestHandlerTest, AnswersAFileThatCannotBeOpenedWith500) {
  std::uint16_t port = Start(false);
  nubrik::testing::ReplacedFiles refusing([](const std::string&) { return nullptr; });
  const std::string message = platform::Utf8ToAnsi("ファイル ") + folder_.At("base/sub/b.txt") +
                              platform::Utf8ToAnsi(" は開けません");
  CheckAnswers(
      port, {{"GET /sub/b.txt HTTP/1.1\r\n\r\n",
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
              "Content-Type: application/octet-stream\r\nContent-Length: " +
                  std::to_string(message.size()) + "\r\nServer: Indy/10.0.52\r\n\r\n" + message}});
}

TEST_F(RequestHandlerTest, LogsTheRequestThenTheDisconnect) {
  struct LogCase {
    std::string request;
    std::vector<std::string> lines;
  };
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
    ASSERT_TRUE(watcher_.WaitFor(seen + c.lines.size()));
    std::vector<std::string> lines(watcher_.Lines().begin() + static_cast<std::ptrdiff_t>(seen),
                                   watcher_.Lines().end());
    EXPECT_EQ(lines, c.lines);
    seen = watcher_.Lines().size();
  }
}

TEST(PathOfKeyTest, JoinsRelativeKeysFoldingDotStepsAndTakesFullPathsAsTheyAre) {
  struct PathCase {
    std::string base;
    std::string key;
    std::string path;
  };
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
