// The figures of a transfer as both front ends write them: sizes and speeds
// in units of 1024 (as the file manager shows sizes), times as h:mm:ss.
#pragma once

#include <cstdint>
#include <string>

namespace nubrik {

// "0 B" to "1023 B", then "1.0 KB" to "99.9 KB", "100 KB" to "1023 KB", and
// the same in MB, GB and TB.
std::string FormatSize(std::uint64_t bytes);
// FormatSize of the rate, whole bytes, followed by "/s".
std::string FormatRate(double bytesPerSecond);
// "0:05", "12:34", "1:02:03"; above 99 hours "99:59:59+".
std::string FormatDuration(std::uint64_t seconds);
// The share done in whole percent, rounded down, so "100%" means all of
// it; an empty body is all done.
std::string FormatPercent(std::uint64_t sent, std::uint64_t length);

}  // namespace nubrik
