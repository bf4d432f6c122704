// The two texts of the input list: a size in megabytes and a duration.
#pragma once

#include <cstdint>
#include <string>

namespace quorlane::core {

// Bytes as megabytes with two decimals, halves to even: 2883584 -> "2.75 MB".
std::string SizeText(int64_t bytes);

// Whole seconds as "hh:mm:ss", with "d " in front from one day on: 90061 -> "1 01:01:01".
// Negative durations read as 0.
std::string DurationText(int64_t seconds);

}  // namespace quorlane::core
