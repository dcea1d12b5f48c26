/*
 * Writes byte counts, speeds, times and shares as short text, each from its arguments alone;
 * FormatRate leaves the units to FormatSize.
 */
#include "transfers/transfer_text.h"

#include <cstdio>

namespace nubrik {

std::string FormatSize(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
    return text;
  }
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Rounded as shown: 1023.96 KB is shown as 1.0 MB, not as 1024 KB.
  while (value >= 1023.5 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  // From 99.95 on, one decimal would round to 100.0, so the decimal is dropped.
  if (value < 99.95) {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  }
  return text;
}

std::string FormatRate(double bytesPerSecond) {
  // Adding a half before the cast rounds to the nearest byte: 1023.5 becomes 1024, shown as 1.0
  // KB/s. Negative rates and NaN give 0.
  const double whole = bytesPerSecond > 0 ? bytesPerSecond + 0.5 : 0;
  return FormatSize(static_cast<std::uint64_t>(whole)) + "/s";
}

std::string FormatDuration(std::uint64_t seconds) {
  // 359999 seconds, the last value written out in full.
  constexpr std::uint64_t kMost = 99 * 3600 + 59 * 60 + 59;
  char text[32];
  if (seconds > kMost) return "99:59:59+";
  const unsigned hours = static_cast<unsigned>(seconds / 3600);
  const unsigned minutes = static_cast<unsigned>(seconds / 60 % 60);
  const unsigned rest = static_cast<unsigned>(seconds % 60);
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", minutes, rest);
  }
  return text;
}

std::string FormatPercent(std::uint64_t sent, std::uint64_t length) {
  if (length == 0 || sent >= length) return "100%";
  // Beyond 160 PB the product would overflow: both are scaled down first,
  // which no share that is shown in whole percent can tell.
  constexpr std::uint64_t kScale = 128;
  // Here sent is below length, so the test on length covers the product with sent too.
  const std::uint64_t percent =
      length <= UINT64_MAX / 100 ? sent * 100 / length : sent / kScale * 100 / (length / kScale);
  // Scaling can make both counts equal just before the end; the cap keeps 100% for a complete
  // body.
  return std::to_string(percent < 100 ? percent : 99) + "%";
}

}  // namespace nubrik
