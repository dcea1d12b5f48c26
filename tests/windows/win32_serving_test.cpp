// The serving path as Windows code, over loopback sockets: names in code page
// 932 published, keyed, listed and served; a file that a writer holds; a file
// over 4 GiB, whole and in ranges; a folder-link loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/access_log.h"
#include "http/file_answers.h"
#include "http/file_server.h"
#include "platform/code_page.h"
#include "publication/publication.h"
#include "settings/server_settings.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "windows/shift_jis.h"
#include "windows/windows_files.h"

namespace nubrik {
namespace {

using namespace nubrik::testing::sjis;
using nubrik::testing::Fetch;
using nubrik::testing::FileAnswer;
using nubrik::testing::LogWatcher;
using nubrik::testing::RawClient;
using nubrik::testing::Split;
using nubrik::testing::TempFolder;

constexpr char kFileHeader[] =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";

class WindowsServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ServerSettings;
    ServerSettings.SubFolder = true;
    ServerSettings.MakeIndex = true;
  }
  void TearDown() override {
    server_.Stop();
    ServerSettings = saved_;
  }

  void Serve() {
    publication_.RebuildIndex();
    server_.Start(0);
    port_ = server_.Server().BoundPort();
  }

  std::string Get(const std::string& target) {
    return Fetch(port_, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }

  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < publication_.Count(); ++i) keys.push_back(publication_.Entry(i));
    return keys;
  }

  TempFolder folder_;
  Publication publication_;
  AccessLog log_;
  LogWatcher watcher_{log_};
  FileServer server_{publication_, log_};
  std::uint16_t port_ = 0;

 private:
  ServerSettingsRecord saved_;
};

class CodePage932ServingTest : public WindowsServingTest {
 protected:
  void SetUp() override {
    if (::GetACP() != 932) GTEST_SKIP() << "the ANSI code page is not 932";
    WindowsServingTest::SetUp();
    // data\表\ソ.txt and data\表.txt: both names end in the byte 0x5C.
    data_ = folder_.MakeFolder("data");
    hyoFolder_ = data_ + "\\" + kHyo;
    ASSERT_TRUE(::CreateDirectoryA(hyoFolder_.c_str(), nullptr));
    soFile_ = hyoFolder_ + "\\" + kSo + ".txt";
    ASSERT_TRUE(nubrik::testing::WriteAnsiFile(soFile_, "so-content"));
    ASSERT_TRUE(nubrik::testing::WriteAnsiFile(data_ + "\\" + kHyo + ".txt", "hyo-content"));
  }

  std::string data_, hyoFolder_, soFile_;
};

TEST_F(CodePage932ServingTest, DoubleByteFolderIsNotTakenForATrailingBackslash) {
  // Without a trailing backslash, the folder's last byte 0x5C is the trail
  // byte of 表, not a separator to remove.
  publication_.AddPath(hyoFolder_);
  EXPECT_EQ(publication_.BaseFolder(), data_ + "\\");
  EXPECT_EQ(Keys(), (std::vector<std::string>{std::string(kHyo) + "\\" + kSo + ".txt"}));
}

TEST_F(CodePage932ServingTest, DoubleByteFileNameIsNotCutAtItsTrailByte) {
  publication_.AddPath(soFile_);
  EXPECT_EQ(publication_.BaseFolder(), hyoFolder_ + "\\");
  EXPECT_EQ(Keys(), (std::vector<std::string>{std::string(kSo) + ".txt"}));
}

TEST_F(CodePage932ServingTest, DoubleByteFolderTreeIsKeyedListedAndServed) {
  publication_.AddPath(data_);
  std::vector<std::string> keys = Keys();
  std::sort(keys.begin(), keys.end());
  const std::string soKey = std::string("data\\") + kHyo + "\\" + kSo + ".txt";
  const std::string hyoKey = std::string("data\\") + kHyo + ".txt";
  ASSERT_EQ(keys, (std::vector<std::string>{hyoKey, soKey}));
  EXPECT_EQ(publication_.BaseFolder(), folder_.Path());
  Serve();

  // The index page: targets as browsers send them (UTF-8, percent-encoded),
  // texts in the code page, the character set named in the header.
  const std::string index = Get("/");
  EXPECT_TRUE(
      index.starts_with("HTTP/1.1 200 OK\r\nConnection: close\r\n"
                        "Content-Type: text/html; charset=Shift_JIS\r\n"))
      << index;
  EXPECT_NE(index.find("<a href=\"data/%E8%A1%A8/%E3%82%BD.txt\">" + soKey + "</a><br>\r\n"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("<a href=\"data/%E8%A1%A8.txt\">" + hyoKey + "</a><br>\r\n"),
            std::string::npos)
      << index;

  struct Case {
    const char* name;
    std::string target;
    std::string file;
  };
  const std::string hyoFile = data_ + "\\" + kHyo + ".txt";
  const Case cases[] = {
      {"code-page bytes as sent", std::string("/data/") + kHyo + "/" + kSo + ".txt", soFile_},
      {"code-page bytes percent-encoded", "/data/%95%5C/%83%5C.txt", soFile_},
      {"UTF-8 percent-encoded, as browsers send", "/data/%E8%A1%A8/%E3%82%BD.txt", soFile_},
      {"UTF-8 percent-encoded file", "/data/%E8%A1%A8.txt", hyoFile},
      {"trail byte taken as a separator names nothing", "/data/%95/%83%5C.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Get(c.target);
    if (c.file.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << answer;
    } else {
      EXPECT_EQ(answer, FileAnswer(c.file));
    }
  }

  // A range of a file with a double-byte name, as a browser resumes it: with
  // the ETag it was given.
  const std::string whole = FileAnswer(soFile_);
  const std::size_t tagAt = whole.find("ETag: ") + 6;
  const std::string eTag = whole.substr(tagAt, whole.find("\r\n", tagAt) - tagAt);
  const std::string part = Fetch(
      port_, "GET /data/%E8%A1%A8/%E3%82%BD.txt HTTP/1.1\r\nRange: bytes=3-\r\nIf-Range: " + eTag +
                 "\r\n\r\n");
  EXPECT_TRUE(part.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part;
  EXPECT_NE(part.find("\r\nContent-Range: bytes 3-9/10\r\n"), std::string::npos) << part;
  EXPECT_EQ(Split(part).body, "content");
}

TEST_F(CodePage932ServingTest, Utf8RequestIsLoggedInTheCodePage) {
  publication_.AddPath(data_);
  Serve();
  ASSERT_EQ(Get("/data/%E8%A1%A8/%E3%82%BD.txt"), FileAnswer(soFile_));
  // A path that is no valid UTF-8, or that the code page cannot hold, is
  // logged as it was decoded.
  ASSERT_TRUE(Get("/%E2%82%AC%0D").starts_with("HTTP/1.1 404 "));
  // Lines of the two connections may interleave.
  ASSERT_TRUE(watcher_.WaitFor(4));
  const std::vector<std::string> lines = watcher_.Lines();
  const std::string expected[] = {
      std::string("IP: 127.0.0.1 Method: GET Request: /data/") + kHyo + "/" + kSo + ".txt",
      "IP: 127.0.0.1 Method: GET Request: /\xE2\x82\xAC%0D",
  };
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Disconnect: 127.0.0.1"), 2);
}

TEST_F(CodePage932ServingTest, FileHeldOpenForWritingIsAnswered500WithItsKey) {
  const std::string path = data_ + "\\" + kHyo + ".txt";
  publication_.AddPath(path);
  Serve();
  nubrik::testing::HeldForWriting writer(path);
  ASSERT_TRUE(writer.Holding());
  // The messages in the code page, with the name's own bytes in them: the
  // client gets the key it asked for, the log pane the whole path.
  auto message = [](const std::string& name) {
    return platform::Utf8ToAnsi("ファイル ") + name + platform::Utf8ToAnsi(" は開けません");
  };
  const std::string toClient = message(std::string(kHyo) + ".txt");
  EXPECT_EQ(Get(std::string("/") + kHyo + ".txt"),
            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
            "Content-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(toClient.size()) + "\r\nServer: Indy/10.0.52\r\n\r\n" + toClient);
  ASSERT_TRUE(watcher_.WaitFor(3));
  EXPECT_EQ(watcher_.Lines()[1], message(path));
}

TEST_F(WindowsServingTest, FileOverFourGiBIsSentWithItsExactLength) {
  const std::uint64_t size = nubrik::testing::kBigFileSize;
  const std::string path = folder_.At("big.bin");
  ASSERT_TRUE(nubrik::testing::MakeSparseFile(path, size, "tail!"));
  publication_.AddPath(path);
  Serve();
  RawClient client(port_);
  ASSERT_TRUE(client.Send("GET /big.bin HTTP/1.1\r\n\r\n"));
  // The header and the first bytes; then the client goes away mid-transfer.
  const std::string start = client.ReadAtLeast(1000);
  const std::string header = Split(start).header;
  const std::string sizeText = std::to_string(size);
  EXPECT_TRUE(header.starts_with(std::string(kFileHeader) + "Content-Length: " + sizeText +
                                 "\r\nAccept-Ranges: bytes\r\nLast-Modified: "))
      << header;
  ASSERT_GE(start.size(), header.size() + 4);
  EXPECT_EQ(start.substr(header.size(), 4), std::string(4, '\0'));

  // Ranges beyond 4 GiB: read from 64-bit offsets.
  for (const nubrik::testing::BigFileRange& c : nubrik::testing::RangesOfTheBigFile()) {
    SCOPED_TRACE(c.range);
    const std::string answer =
        Fetch(port_, "GET /big.bin HTTP/1.1\r\nRange: " + c.range + "\r\n\r\n");
    EXPECT_TRUE(
        answer.starts_with("HTTP/1.1 206 Partial Content\r\nConnection: close\r\n"
                           "Content-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(c.body.size()) + "\r\nContent-Range: " + c.contentRange +
                           "\r\nAccept-Ranges: bytes\r\n"))
        << answer;
    EXPECT_EQ(Split(answer).body, c.body);
  }
  EXPECT_EQ(Fetch(port_, "GET /big.bin HTTP/1.1\r\nRange: bytes=" + sizeText + "-\r\n\r\n"),
            nubrik::testing::UnsatisfiableAnswer(size));
  // HEAD tells the whole size and sends nothing.
  const std::string head = Fetch(port_, "HEAD /big.bin HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head, header);
}

TEST_F(WindowsServingTest, FolderLinkBackIntoAnAncestorEndsTheDescent) {
  const std::string top = folder_.MakeFolder("top");
  const std::string inner = folder_.MakeFolder("top/inner");
  folder_.WriteFile("top/inner/f.txt", "f");
  if (!nubrik::testing::MakeJunction(inner + "\\back", top + "\\")) {
    GTEST_SKIP() << "this system cannot make junctions (FSCTL_SET_REPARSE_POINT failed with error "
                 << ::GetLastError() << "; wine 8 has no reparse points)";
  }
  publication_.AddPath(top);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"top\\inner\\f.txt"}));
}

}  // namespace
}  // namespace nubrik
