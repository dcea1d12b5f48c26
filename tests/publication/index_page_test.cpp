/*
 * Checks the HTML list page byte for byte: its fixed frame, one link line per key, and the two
 * different encodings of a key as link target and as visible text. Page builds the expected text
 * from the frame and the given lines, while CountLines checks line ends independently. The link
 * cases pass a path style explicitly, so Windows keys can be tested on POSIX too. The last test
 * goes through Publication, where a change to the list reaches the page only after RebuildIndex.
 */
#include "publication/index_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publication/fake_files.h"
#include "publication/publication.h"

namespace nubrik {
namespace {

using namespace std::string_literals;

// Seven lines; with the four of kTail an empty list gives eleven, and each entry adds one.
const std::string kHead =
    "<html>\r\n<head>\r\n<title>FileList</title>\r\n</head>\r\n<body>\r\n<h1>FileList</h1>\r\n"
    "<hr>\r\n";
const std::string kTail = "<hr>\r\n<address>Nubrik/1.0</address>\r\n</body>\r\n</html>\r\n";

std::string Page(const std::vector<std::string>& lines) {
  std::string page = kHead;
  for (const std::string& line : lines) page += line + "\r\n";
  return page + kTail;
}

// Lines ended by CR LF; -1 if any line feed comes without its CR or the text
// does not end with a line end.
int CountLines(const std::string& page) {
  int lines = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] != '\n') continue;
    // A line feed at index 0 has no byte before it, so that case is tested before page[i - 1] is
    // read.
    if (i == 0 || page[i - 1] != '\r') return -1;
    ++lines;
  }
  // An empty page also gives -1, not 0, since it has no line end.
  return page.size() >= 2 && page.ends_with("\r\n") ? lines : -1;
}

struct LinkCase {
  std::string key;
  std::string line;
};

// Each key gets a page of its own, so a failure points to a single key.
void ExpectLines(const std::vector<LinkCase>& cases, const PathStyle& style) {
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(MakeIndexPage({c.key}, style), Page({c.line}));
  }
}

TEST(IndexPageTest, EmptyListGivesElevenLines) {
  std::string page = MakeIndexPage({}, PosixPathStyle());
  EXPECT_EQ(page,
            "<html>\r\n<head>\r\n<title>FileList</title>\r\n</head>\r\n<body>\r\n"
            "<h1>FileList</h1>\r\n<hr>\r\n<hr>\r\n<address>Nubrik/1.0</address>\r\n"
            "</body>\r\n</html>\r\n");
  EXPECT_EQ(CountLines(page), 11);
}

TEST(IndexPageTest, PosixLinks) {
  ExpectLines(
      {
          {"a.txt", "<a href=\"a.txt\">a.txt</a><br>"},
          {"sub/B.TXT", "<a href=\"sub/B.TXT\">sub/B.TXT</a><br>"},
          {"a b.txt", "<a href=\"a%20b.txt\">a b.txt</a><br>"},
          {"a#b.txt", "<a href=\"a%23b.txt\">a#b.txt</a><br>"},
          {"a?b.txt", "<a href=\"a%3Fb.txt\">a?b.txt</a><br>"},
          {"%41.txt", "<a href=\"%2541.txt\">%41.txt</a><br>"},
          {"&lt;.txt", "<a href=\"%26lt;.txt\">&amp;lt;.txt</a><br>"},
          {"<a>\"q\".txt", "<a href=\"%3Ca%3E%22q%22.txt\">&lt;a&gt;&quot;q&quot;.txt</a><br>"},
          {"../other/c.txt", "<a href=\"..%2Fother/c.txt\">../other/c.txt</a><br>"},
          {"../../x/y.txt", "<a href=\"..%2F..%2Fx/y.txt\">../../x/y.txt</a><br>"},
          {"..a/b.txt", "<a href=\"..a/b.txt\">..a/b.txt</a><br>"},
          {"a:b.txt", "<a href=\"./a:b.txt\">a:b.txt</a><br>"},
          {"dir/a:b.txt", "<a href=\"dir/a:b.txt\">dir/a:b.txt</a><br>"},
          {"a\\b.txt", "<a href=\"a%5Cb.txt\">a\\b.txt</a><br>"},
          {"-._~!$'()*+,;=@.txt", "<a href=\"-._~!$'()*+,;=@.txt\">-._~!$'()*+,;=@.txt</a><br>"},
          {"t\t\x7F\x01.txt", "<a href=\"t%09%7F%01.txt\">t\t\x7F\x01.txt</a><br>"},
      },
      PosixPathStyle());
}

// A browser resolves ../ in a link before sending the request, so the slash after a ".." segment
// is encoded: ../a/../b becomes ..%2Fa/..%2Fb. Three dots are an ordinary name and keep their
// slash. A leading ./ stops x: from being read as a scheme and //srv as a host.
TEST(IndexPageTest, LinkTargetEncodesEveryOtherByte) {
  struct Case {
    std::string utf8UrlForm;
    std::string target;
  };
  // The s suffix matters for the case that begins with a zero byte: as a plain literal it would
  // convert to an empty string.
  const Case cases[] = {
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt", "%E6%97%A5%E6%9C%AC/%E8%AA%9E.txt"},
      {"AZaz09-._~/!$'()*+,;=:@", "AZaz09-._~/!$'()*+,;=:@"},
      {"\x00\x1F \"#%&<>?[\\]^`{|}\x7F\x80\xFF"s,
       "%00%1F%20%22%23%25%26%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D%7F%80%FF"},
      {"../a/../b", "..%2Fa/..%2Fb"},
      {"../", "..%2F"},
      {"...//x", "...//x"},
      {"x:/y", "./x:/y"},
      {"//srv/share/f.txt", ".///srv/share/f.txt"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8UrlForm);
    EXPECT_EQ(LinkTarget(c.utf8UrlForm), c.target);
  }
}

#ifndef _WIN32
// File names are UTF-8 already, so they go into the page unconverted.
TEST(IndexPageTest, PosixNamesAreUtf8) {
  ExpectLines(
      {
          {"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt",
           "<a href=\"%E6%97%A5%E6%9C%AC/%E8%AA%9E.txt\">\xE6\x97\xA5\xE6\x9C\xAC/"
           "\xE8\xAA\x9E.txt</a><br>"},
      },
      PosixPathStyle());
}
#endif

// Separators turn into slashes in the target only; the visible text keeps the key's backslashes.
TEST(IndexPageTest, WindowsLinks) {
  ExpectLines(
      {
          {"sub\\b.txt", "<a href=\"sub/b.txt\">sub\\b.txt</a><br>"},
          {"..\\other\\c.txt", "<a href=\"..%2Fother/c.txt\">..\\other\\c.txt</a><br>"},
          {"D:\\x\\d.txt", "<a href=\"./D:/x/d.txt\">D:\\x\\d.txt</a><br>"},
          {"\\\\srv\\share\\f.txt",
           "<a href=\".///srv/share/f.txt\">\\\\srv\\share\\f.txt</a><br>"},
          {"Sub\\A&B.TXT", "<a href=\"Sub/A%26B.TXT\">Sub\\A&amp;B.TXT</a><br>"},
      },
      WindowsPathStyle());
}

// The ./ prefix is dropped here, but ..%2F stays: a plain ../ would let the browser climb out of
// the base and lose it from the request.
TEST(IndexPageTest, LinksBehindASecretStartWithItsBase) {
  const std::string base = "/AAECAwQFBgcICQoLDA0ODw/";
  struct Case {
    std::string key;
    std::string line;
  };
  const Case cases[] = {
      {"sub\\b c.txt", "<a href=\"" + base + "sub/b%20c.txt\">sub\\b c.txt</a><br>"},
      {"..\\other\\c.txt", "<a href=\"" + base + "..%2Fother/c.txt\">..\\other\\c.txt</a><br>"},
      // Below the base no first segment can read as a scheme or a host.
      {"D:\\x\\d.txt", "<a href=\"" + base + "D:/x/d.txt\">D:\\x\\d.txt</a><br>"},
      {"\\\\srv\\share\\f.txt",
       "<a href=\"" + base + "//srv/share/f.txt\">\\\\srv\\share\\f.txt</a><br>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(MakeIndexPage({c.key}, WindowsPathStyle(), base), Page({c.line}));
  }
}

TEST(IndexPageTest, OneLinePerEntryInOrder) {
  const std::vector<std::string> keys = {"b.txt", "a.txt", "b.txt"};
  std::string page = MakeIndexPage(keys, PosixPathStyle());
  // Eleven lines of frame plus three entries; the repeated key keeps its own line.
  EXPECT_EQ(CountLines(page), 14);
  EXPECT_EQ(page, Page({"<a href=\"b.txt\">b.txt</a><br>", "<a href=\"a.txt\">a.txt</a><br>",
                        "<a href=\"b.txt\">b.txt</a><br>"}));
}

TEST(IndexPageTest, RebuildReplacesTheWholePage) {
  testing::FakeFiles files;
  files.AddFile("/data/a.txt");
  files.AddFile("/data/b c.txt");
  Publication publication;
  // Before the first rebuild the page is an empty string, not a null pointer.
  EXPECT_EQ(*publication.IndexHtml(), "");

  publication.AddPath(testing::Native("/data/a.txt"));
  publication.AddPath(testing::Native("/data/b c.txt"));
  EXPECT_EQ(*publication.IndexHtml(), "");  // the page changes only when rebuilt
  publication.RebuildIndex();
  // Keeps a share of this page across the rebuilds below, to show that they put a new string in
  // place and do not edit the old one.
  std::shared_ptr<const std::string> first = publication.IndexHtml();
  EXPECT_EQ(*first,
            Page({"<a href=\"a.txt\">a.txt</a><br>", "<a href=\"b%20c.txt\">b c.txt</a><br>"}));

  publication.RemoveEntry(0);
  publication.RebuildIndex();
  EXPECT_EQ(*publication.IndexHtml(), Page({"<a href=\"b%20c.txt\">b c.txt</a><br>"}));
  // A base set once holds for every rebuild that follows.
  publication.SetIndexLinkBase("/t0ken_t0ken_t0ken_t0k/");
  publication.RebuildIndex();
  EXPECT_EQ(*publication.IndexHtml(),
            Page({"<a href=\"/t0ken_t0ken_t0ken_t0k/b%20c.txt\">b c.txt</a><br>"}));
  publication.RemoveEntry(0);
  publication.RebuildIndex();
  // With no entries the link base leaves no trace in the page.
  EXPECT_EQ(*publication.IndexHtml(), Page({}));
  // A page already taken stays as it was.
  EXPECT_EQ(CountLines(*first), 13);
}

}  // namespace
}  // namespace nubrik
