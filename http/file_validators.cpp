#include "http/file_validators.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace nubrik::http {
namespace {

// FNV-1a over the eight bytes of each value, lowest first: the same on every
// run and every system, so a client's stored ETag still matches after the
// program was restarted.
std::uint64_t HashIdentity(std::uint64_t device, std::uint64_t node) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint64_t value : {device, node}) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date of a day counted from 1970-01-01.
CivilDate DateOfDay(std::int64_t days) {
  days += 719468;  // from 0000-03-01, so that a leap day ends each year
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const unsigned month =
      static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

void AppendHex(std::string* text, std::uint64_t value) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  text->append(digits, result.ptr);
}

}  // namespace

FileValidators ValidatorsOf(std::uint64_t size, const platform::FileStamp& stamp) {
  // "size-seconds.nanoseconds-identity", in hexadecimal.
  std::string eTag = "\"";
  AppendHex(&eTag, size);
  eTag += '-';
  AppendHex(&eTag, static_cast<std::uint64_t>(stamp.modifiedSeconds));
  eTag += '.';
  AppendHex(&eTag, stamp.modifiedNanoseconds);
  eTag += '-';
  AppendHex(&eTag, HashIdentity(stamp.device, stamp.node));
  eTag += '"';
  return {std::move(eTag), FormatHttpDate(stamp.modifiedSeconds)};
}

std::string FormatHttpDate(std::int64_t seconds) {
  constexpr std::int64_t kFirst = -62135596800;  // 0001-01-01 00:00:00
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31 23:59:59
  seconds = std::clamp(seconds, kFirst, kLast);
  std::int64_t days = seconds / 86400;
  std::int64_t inDay = seconds % 86400;
  if (inDay < 0) {
    days -= 1;
    inDay += 86400;
  }
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilDate date = DateOfDay(days);
  const std::int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kWeekdays[weekday],
                date.day, kMonths[date.month - 1], static_cast<int>(date.year),
                static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                static_cast<int>(inDay % 60));
  return text;
}

}  // namespace nubrik::http
