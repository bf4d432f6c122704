/*
 * Builds the input list's size and duration texts with integer arithmetic only, and reads negative
 * inputs as zero.
 */
#include "DisplayText.h"

#include <cstdio>

namespace quorlane::core {

std::string SizeText(int64_t bytes)
{
    if (bytes < 0) bytes = 0;
    // Hundredths of a megabyte, rounded halves to even, in integers so no float step rounds.
    const int64_t unit = 1048576;
    int64_t whole = bytes * 100 / unit;
    int64_t rest = bytes * 100 % unit;
    // Ties go to the even hundredth. 131072 bytes is exactly 12.5 hundredths, so the even 12 stays
    // and gives "0.12 MB". 393216 bytes is 37.5 hundredths, so the odd 37 becomes "0.38 MB".
    if (rest * 2 > unit || (rest * 2 == unit && whole % 2 == 1)) ++whole;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld.%02lld MB", static_cast<long long>(whole / 100),
                  static_cast<long long>(whole % 100));
    return buf;
}

std::string DurationText(int64_t seconds)
{
    if (seconds < 0) seconds = 0;
    long long s = seconds % 60, m = seconds / 60 % 60, h = seconds / 3600 % 24, d = seconds / 86400;
    char buf[64];
    if (d > 0)
        std::snprintf(buf, sizeof buf, "%lld %02lld:%02lld:%02lld", d, h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, m, s);
    return buf;
}

}  // namespace quorlane::core
