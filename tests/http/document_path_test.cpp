/*
 * Pins down how a request target becomes a document path, with the query and host dropped, and how
 * the percent decoder treats broken sequences when called alone.
 */
#include "http/document_path.h"

#include <gtest/gtest.h>

namespace nubrik::http {
namespace {

TEST(DocumentPathTest, DerivesThePathFromTheTarget) {
  struct Case {
    std::string target;
    // Not a char pointer: one expected path holds a NUL byte, which would cut the comparison
    // short.
    std::string expected;
  };
  // Backslashes are turned before decoding, so /dir\file changes while the one decoded from /a%5Cb
  // stays.
  const Case cases[] = {
      {"/a%20b.txt?x=1", "/a b.txt"},
      {"/a+b.txt", "/a+b.txt"},
      {"/dir\\file", "/dir/file"},
      {"/a%5Cb", "/a\\b"},
      {"/a%2Fb", "/a/b"},
      {"http://192.0.2.1:8080/x/y.txt", "/x/y.txt"},
      {"http://user@host:80/x/y.txt?q=1", "/x/y.txt"},
      {"http://192.0.2.1:8080", "/"},
      {"http://host", "/"},
      {"*", "*"},
      {"*?x", "*"},
      {"", ""},
      {"?only=query", ""},
      // "#" ends the path only in the absolute form, and only in its last segment.
      {"/a#b.txt", "/a#b.txt"},
      {"http://host/dir#x/file#frag", "/dir#x/file"},
      // Backslashes turn into slashes before the absolute form is recognised.
      {"http:\\\\host\\x.txt", "/x.txt"},
      {"/sub/../other/c.txt", "/sub/../other/c.txt"},
      {"/%E3%83%95.txt", "/\xE3\x83\x95.txt"},
      {"/%00%0D%0A", std::string("/\0\r\n", 4)},
      {"/a%2e%2E", "/a.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(DocumentPath(c.target), c.expected);
  }
}

TEST(DocumentPathTest, KeepsMalformedPercentSequences) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A percent sign without two hex digits after it is kept, and scanning goes on at the very next
  // character: in %4%41 the first % and the 4 stay, then %41 gives A.
  const Case cases[] = {
      {"%", "%"},     {"%4", "%4"},     {"a%", "a%"},     {"%G1", "%G1"},   {"%1G", "%1G"},
      {"%%41", "%A"}, {"%4%41", "%4A"}, {"100%", "100%"}, {"%2541", "%41"},  // decoded once only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PercentDecode(c.text), c.expected);
  }
}

}  // namespace
}  // namespace nubrik::http
