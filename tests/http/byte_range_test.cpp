// Which bytes an answer with a file sends for each "Range" and "If-Range",
// and the validators those are compared with.
#include "http/byte_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/file_validators.h"

namespace nubrik::http {
namespace {

using Kind = RangeChoice::Kind;

constexpr RangeChoice kWhole{};
constexpr RangeChoice kUnsatisfiable{Kind::kUnsatisfiable, 0, 0};
constexpr RangeChoice Part(std::uint64_t first, std::uint64_t last) {
  return {Kind::kPart, first, last};
}

TEST(ByteRangeTest, ParsesOneBytesRange) {
  struct Case {
    std::string value;
    std::uint64_t size;
    RangeChoice choice;
  };
  constexpr std::uint64_t kBig = (4ull << 30) + 5;  // beyond 32 bits
  const Case cases[] = {
      // The three forms.
      {"bytes=0-99", 1000, Part(0, 99)},
      {"bytes=500-", 1000, Part(500, 999)},
      {"bytes=-100", 1000, Part(900, 999)},
      {"bytes=999-999", 1000, Part(999, 999)},
      {"bytes=0-0", 1, Part(0, 0)},
      // A last byte or a suffix beyond the end is cut to the file.
      {"bytes=900-5000", 1000, Part(900, 999)},
      {"bytes=-5000", 1000, Part(0, 999)},
      {"bytes=0-99999999999999999999999", 1000, Part(0, 999)},
      {"bytes=-99999999999999999999999", 1000, Part(0, 999)},
      // Letter case of the unit, blanks and empty elements of the list.
      {"Bytes=1-2", 1000, Part(1, 2)},
      {"BYTES=1-2", 1000, Part(1, 2)},
      {"bytes= 1-2 ", 1000, Part(1, 2)},
      {"bytes=1-2,", 1000, Part(1, 2)},
      {"bytes=, ,1-2", 1000, Part(1, 2)},
      // Beyond 4 GiB.
      {"bytes=4294967296-", kBig, Part(4294967296, kBig - 1)},
      {"bytes=4294967295-4294967297", kBig, Part(4294967295, 4294967297)},
      {"bytes=-5", kBig, Part(kBig - 5, kBig - 1)},
      // Starting at or after the end: unsatisfiable.
      {"bytes=1000-", 1000, kUnsatisfiable},
      {"bytes=1000-2000", 1000, kUnsatisfiable},
      {"bytes=99999999999999999999999-", 1000, kUnsatisfiable},
      {"bytes=0-", 0, kUnsatisfiable},
      {"bytes=-1", 0, kUnsatisfiable},
      {"bytes=-0", 1000, kUnsatisfiable},
      {"bytes=5368709120-", kBig, kUnsatisfiable},
      // Malformed, another unit, or more than one range: the whole file.
      {"", 1000, kWhole},
      {"bytes", 1000, kWhole},
      {"bytes=", 1000, kWhole},
      {"bytes=,", 1000, kWhole},
      {"bytes=-", 1000, kWhole},
      {"bytes=a-b", 1000, kWhole},
      {"bytes=1", 1000, kWhole},
      {"bytes=5-4", 1000, kWhole},
      {"bytes=1-2-3", 1000, kWhole},
      {"bytes=+1-2", 1000, kWhole},
      {"bytes=1 -2", 1000, kWhole},
      {"bytes=0x10-", 1000, kWhole},
      {"bytes=--5", 1000, kWhole},
      {"bytes =1-2", 1000, kWhole},
      {" bytes=1-2", 1000, kWhole},
      {"items=1-2", 1000, kWhole},
      {"bits=1-2", 1000, kWhole},
      {"bytes=0-1,5-6", 1000, kWhole},
      {"bytes=0-1, 0-1", 1000, kWhole},
      {"bytes=0-1,2000-", 1000, kWhole},
      {"bytes=5-4", 0, kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " of " + std::to_string(c.size));
    EXPECT_EQ(ParseRange(c.value, c.size), c.choice);
  }
}

TEST(ByteRangeTest, HonoursTheRangeOnlyWhenIfRangeNamesThisVersion) {
  const FileValidators validators{"\"3e8-5f5e1000.0-1234\"", "Sun, 06 Nov 1994 08:49:37 GMT"};
  struct Case {
    std::optional<std::string> range;
    std::optional<std::string> ifRange;
    RangeChoice choice;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, kWhole},
      {std::nullopt, "\"3e8-5f5e1000.0-1234\"", kWhole},
      {"bytes=10-", std::nullopt, Part(10, 999)},
      {"bytes=10-", "\"3e8-5f5e1000.0-1234\"", Part(10, 999)},
      {"bytes=2000-", "\"3e8-5f5e1000.0-1234\"", kUnsatisfiable},
      // Another version, a weak tag, any date (the Last-Modified one too: a
      // date is never strong), an empty value: the whole file.
      {"bytes=10-", "Sun, 06 Nov 1994 08:49:37 GMT", kWhole},
      {"bytes=2000-", "Sun, 06 Nov 1994 08:49:37 GMT", kWhole},
      {"bytes=10-", "\"3e8-5f5e1000.0-1235\"", kWhole},
      {"bytes=10-", "W/\"3e8-5f5e1000.0-1234\"", kWhole},
      {"bytes=10-", "3e8-5f5e1000.0-1234", kWhole},
      {"bytes=10-", "Sunday, 06-Nov-94 08:49:37 GMT", kWhole},
      {"bytes=10-", "Sun, 06 Nov 1994 08:49:38 GMT", kWhole},
      {"bytes=10-", "sun, 06 nov 1994 08:49:37 gmt", kWhole},
      {"bytes=10-", "", kWhole},
      {"bytes=2000-", "\"other\"", kWhole},
      // Two If-Range lines arrive joined, and match neither.
      {"bytes=10-", "\"3e8-5f5e1000.0-1234\", \"3e8-5f5e1000.0-1234\"", kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("(no Range)") + " / " + c.ifRange.value_or("(no If-Range)"));
    EXPECT_EQ(ChooseRange(c.range, c.ifRange, 1000, validators), c.choice);
  }
}

TEST(ByteRangeTest, WritesContentRange) {
  EXPECT_EQ(ContentRangeOf(Part(0, 99), 1000), "bytes 0-99/1000");
  EXPECT_EQ(ContentRangeOf(Part(4294967296, 4294967300), 4294967301),
            "bytes 4294967296-4294967300/4294967301");
  EXPECT_EQ(ContentRangeOf(kUnsatisfiable, 1000), "bytes */1000");
  EXPECT_EQ(ContentRangeOf(kUnsatisfiable, 0), "bytes */0");
}

TEST(FileValidatorsTest, WritesHttpDates) {
  struct Case {
    std::int64_t seconds;
    std::string date;
  };
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // no leap day in 2100
      {5097600, "Sun, 01 Mar 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {-86400 * 365, "Wed, 01 Jan 1969 00:00:00 GMT"},
      {-11644473600, "Mon, 01 Jan 1601 00:00:00 GMT"},  // a zero Windows file time
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      // Beyond what the form holds: its first or last second.
      {253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {INT64_MAX, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
      {INT64_MIN, "Mon, 01 Jan 0001 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatHttpDate(c.seconds), c.date);
  }
}

TEST(FileValidatorsTest, ETagIsStrongAndChangesWithSizeTimeAndIdentity) {
  const platform::FileStamp stamp{784111777, 123456789, 2049, 131077};
  const FileValidators validators = ValidatorsOf(1000, stamp);
  EXPECT_EQ(validators.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
  const std::string& tag = validators.eTag;
  ASSERT_GE(tag.size(), 3u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  // Only characters that an entity tag may hold; no raw inode number.
  for (char c : tag.substr(1, tag.size() - 2)) {
    EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '"' && c != ',') << tag;
  }
  EXPECT_EQ(tag.find("131077"), std::string::npos) << tag;
  EXPECT_EQ(tag.find("20005"), std::string::npos) << tag;  // 131077 in hexadecimal
  EXPECT_EQ(ValidatorsOf(1000, stamp).eTag, tag);          // the same on every run

  struct Change {
    const char* name;
    std::uint64_t size;
    platform::FileStamp stamp;
  };
  const Change changes[] = {
      {"size", 1001, stamp},
      {"second", 1000, {784111778, 123456789, 2049, 131077}},
      {"nanosecond", 1000, {784111777, 123456790, 2049, 131077}},
      {"device", 1000, {784111777, 123456789, 2050, 131077}},
      {"node", 1000, {784111777, 123456789, 2049, 131078}},
      {"device and node swapped", 1000, {784111777, 123456789, 131077, 2049}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_NE(ValidatorsOf(change.size, change.stamp).eTag, tag);
  }
}

}  // namespace
}  // namespace nubrik::http
