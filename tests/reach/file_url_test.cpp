#include "reach/file_url.h"

#include <gtest/gtest.h>

namespace nubrik {
namespace {

struct UrlCase {
  const char* key;
  std::uint16_t port;
  const char* expected;
};

// Keys as the publication list holds them on this system.
#ifdef _WIN32
#define SEP "\\"
#else
#define SEP "/"
#endif

TEST(MakeFileURL, ComposesAddressesBrowsersCanFollow) {
  const UrlCase cases[] = {
      {"sub" SEP "b.txt", 80, "http://192.0.2.7/sub/b.txt"},
      {"sub" SEP "b.txt", 8080, "http://192.0.2.7:8080/sub/b.txt"},
      {"a.txt", 1, "http://192.0.2.7:1/a.txt"},
      {"a.txt", 0, "http://192.0.2.7:0/a.txt"},
      {"a.txt", 65535, "http://192.0.2.7:65535/a.txt"},
      // Characters that would end the path, start a fragment or a query, or
      // be decoded by the browser.
      {"my file.txt", 80, "http://192.0.2.7/my%20file.txt"},
      {"a#1.txt", 80, "http://192.0.2.7/a%231.txt"},
      {"what?.txt", 80, "http://192.0.2.7/what%3F.txt"},
      {"100%41.txt", 80, "http://192.0.2.7/100%2541.txt"},
      {"q\"<>[]^`{|}.txt", 80, "http://192.0.2.7/q%22%3C%3E%5B%5D%5E%60%7B%7C%7D.txt"},
      {"tab\there\x7f\x01.txt", 80, "http://192.0.2.7/tab%09here%7F%01.txt"},
      // Left as they stand: reserved characters that are harmless in a path,
      // and non-ASCII text (UTF-8 here), which browsers send as UTF-8.
      {"a&b=c;d,e+f!$'()*@~-_.txt", 80, "http://192.0.2.7/a&b=c;d,e+f!$'()*@~-_.txt"},
      {"写真" SEP "夏.jpg", 80, "http://192.0.2.7/写真/夏.jpg"},
      {"..", 80, "http://192.0.2.7/.."},
      // Steps out of the base folder: browsers drop "/../", but keep "..%2F".
      {".." SEP "other" SEP "c.txt", 80, "http://192.0.2.7/..%2Fother/c.txt"},
      {".." SEP ".." SEP "c.txt", 8080, "http://192.0.2.7:8080/..%2F..%2Fc.txt"},
      {"x.." SEP "c.txt", 80, "http://192.0.2.7/x../c.txt"},
      {"..x" SEP "c.txt", 80, "http://192.0.2.7/..x/c.txt"},
      {"a" SEP ".." SEP "c.txt", 80, "http://192.0.2.7/a/..%2Fc.txt"},
#ifdef _WIN32
      // A key on another drive is its full path.
      {"D:\\x\\d.txt", 80, "http://192.0.2.7/D:/x/d.txt"},
#else
      // On POSIX a backslash is an ordinary character of a name, and a
      // Windows-style "..\" is no step.
      {"..\\other\\c.txt", 80, "http://192.0.2.7/..%5Cother%5Cc.txt"},
      {"a:b.txt", 80, "http://192.0.2.7/a:b.txt"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(MakeFileURL("192.0.2.7", c.port, c.key), c.expected);
  }
}

TEST(MakeAllFileURLs, JoinsWithCrLfAndNoneAfterTheLast) {
  struct Case {
    std::vector<std::string> keys;
    std::uint16_t port;
    std::string expected;
  } const cases[] = {
      {{}, 80, ""},
      {{"a.txt"}, 80, "http://192.0.2.7/a.txt"},
      {{"a.txt", "sub" SEP "b c.txt", ".." SEP "d.txt"},
       8080,
       "http://192.0.2.7:8080/a.txt\r\nhttp://192.0.2.7:8080/sub/b%20c.txt\r\n"
       "http://192.0.2.7:8080/..%2Fd.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(MakeAllFileURLs("192.0.2.7", c.port, c.keys), c.expected);
  }
}

TEST(MakeFileURL, ARunsSecretIsTheFirstSegmentOfEveryAddress) {
  const std::string token = "AAECAwQFBgcICQoLDA0ODw";
  struct Case {
    LinkAddress link;
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {{"192.0.2.7", 80, token},
       "sub" SEP "b c.txt",
       "http://192.0.2.7/" + token + "/sub/b%20c.txt"},
      {{"192.0.2.7", 8080, token},
       ".." SEP "d.txt",
       "http://192.0.2.7:8080/" + token + "/..%2Fd.txt"},
      {{"[2001:db8::7]", 80, token}, "a.txt", "http://[2001:db8::7]/" + token + "/a.txt"},
      {{"files.example.org", 8123}, "a.txt", "http://files.example.org:8123/a.txt"},
      // An IPv6 address as the system writes it: its colons must not read
      // as the start of a port.
      {{"2001:db8::7", 8080}, "a.txt", "http://[2001:db8::7]:8080/a.txt"},
      {{"2001:DB8:0:0:0:0:0:7", 80, token},
       "a.txt",
       "http://[2001:DB8:0:0:0:0:0:7]/" + token + "/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(MakeFileURL(c.link, c.key), c.expected);
  }
  EXPECT_EQ(
      MakeAllFileURLs(LinkAddress{"192.0.2.7", 8080, token}, {"a.txt", "b.txt"}),
      "http://192.0.2.7:8080/" + token + "/a.txt\r\nhttp://192.0.2.7:8080/" + token + "/b.txt");
}

}  // namespace
}  // namespace nubrik
