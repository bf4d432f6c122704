/*
 * Checks the two display formatters against fixed tables. SizeText shows bytes as megabytes of
 * 1048576 bytes with two decimals. DurationText shows seconds as hh:mm:ss, with a leading day
 * count once a whole day is reached.
 */
#include <gtest/gtest.h>

#include "DisplayText.h"

namespace quorlane::core {
namespace {

TEST(DisplayText, SizeInMegabytes)
{
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 MB"},
        {2883584, "2.75 MB"},
        {1048576, "1.00 MB"},
        {1572864, "1.50 MB"},
        {10433331, "9.95 MB"},
        {5242, "0.00 MB"},          // 0.004999 MB
        {5243, "0.01 MB"},          // 0.0050001 MB
        {15728, "0.01 MB"},         // 0.0149994
        {1048576LL * 1024 * 5, "5120.00 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

// Each input lies exactly halfway between two hundredths, so the last digit goes to the even one:
// 131072 bytes is 0.125 MB and gives 0.12, while 0.375 gives 0.38.
TEST(DisplayText, SizeRoundsHalvesToEven)
{
    // Exactly half a hundredth: 0.125 MB and 0.135 MB.
    EXPECT_EQ(SizeText(1048576 / 8), "0.12 MB");        // 0.125
    EXPECT_EQ(SizeText(1048576LL * 3 / 8), "0.38 MB");  // 0.375
    EXPECT_EQ(SizeText(1048576LL * 5 / 8), "0.62 MB");  // 0.625
}

TEST(DisplayText, Duration)
{
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},       {59, "00:00:59"},          {60, "00:01:00"},
        {3725, "01:02:05"},    {86399, "23:59:59"},       {86400, "1 00:00:00"},
        {90061, "1 01:01:01"}, {10 * 86400 + 5, "10 00:00:05"}, {-3, "00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace quorlane::core
