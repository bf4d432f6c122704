/*
 * Tests trim-range arithmetic: setting a start or end from a playback mark or from typed
 * milliseconds, mapping between microseconds and positions on a bar, the near-the-end check, and
 * the time texts. TrimRange holds a start and a duration in milliseconds, and a duration of 0
 * reads as "to the end", as the tooltip's "- end" shows. Marks carry microseconds together with a
 * bar position, and the range is updated in step with a BarSelection. Most cases use a 60 s file
 * and a bar of 340 steps.
 */
#include <gtest/gtest.h>

#include "TrimRange.h"

namespace quorlane::core {
namespace {

constexpr int64_t Sec = 1000000;  // microseconds
constexpr int BarMax = 340;

// The bar position comes from BarPositionOf, so each mark's bar value agrees with its time.
MarkPoint At(int64_t positionUs, int64_t durationUs = 60 * Sec)
{
    return {positionUs, durationUs, BarPositionOf(positionUs, durationUs, BarMax), BarMax};
}

struct MarkCase {
    const char* name;
    TrimRange before;
    BarSelection selectionBefore;
    bool setEnd;  // false: "Set start"
    MarkPoint at;
    TrimRange after;
    BarSelection selectionAfter;
};

TEST(TrimRange, SetStartAndSetEnd)
{
    // Bar positions truncate: 10 s of 60 s on 340 steps is 56.67, giving 56; 40 s gives 226.67,
    // giving 226. Setting the start at 10 s with no range runs it to the file's end, {10000,
    // 50000}. Then an end at 40 s makes the duration 30000.
    const MarkCase cases[] = {
        {"start at 10 s of 60 s", {}, {}, false, At(10 * Sec), {10000, 50000}, {56, 0}},
        {"then end at 40 s", {10000, 50000}, {56, 0}, true, At(40 * Sec), {10000, 30000}, {56, 226}},
        {"end before the start resets the start", {10000, 50000}, {56, 0}, true, At(5 * Sec),
         {0, 5000}, {0, 28}},
        {"end on the start resets the start", {10000, 50000}, {56, 0}, true, At(10 * Sec),
         {0, 10000}, {0, 56}},
        {"end at 0 changes no range", {10000, 50000}, {56, 0}, true, At(0), {10000, 50000}, {0, 0}},
        {"end without a start", {}, {}, true, At(30 * Sec), {0, 30000}, {0, 170}},
        {"end at the file's end", {10000, 50000}, {56, 0}, true, At(60 * Sec), {10000, 50000},
         {56, BarMax}},
        {"start at the very beginning", {10000, 30000}, {56, 226}, false, At(0), {0, 60000},
         {0, 226}},
        {"start at the file's end", {}, {}, false, At(60 * Sec), {60000, 0}, {BarMax, 0}},
        {"start past the end keeps the range", {10000, 30000}, {56, 226}, false,
         {61 * Sec, 60 * Sec, 300, BarMax}, {10000, 30000}, {300, 226}},
        {"start before the file keeps the range", {10000, 30000}, {56, 226}, false,
         {-1, 60 * Sec, 0, BarMax}, {10000, 30000}, {0, 226}},
        {"end past the end keeps the range", {10000, 30000}, {56, 226}, true,
         {61 * Sec, 60 * Sec, 339, BarMax}, {10000, 30000}, {56, 339}},
        {"unknown duration keeps the range", {}, {}, false, {5 * Sec, -1, 0, BarMax}, {}, {}},
        {"milliseconds are cut, not rounded", {}, {}, false, At(10 * Sec + 999), {10000, 50000},
         {56, 0}},
        {"negative start is pulled to 0", {-500, 0}, {}, true, At(20 * Sec), {0, 20000}, {0, 113}},
    };
    for (const auto& c : cases) {
        TrimRange range = c.before;
        BarSelection selection = c.selectionBefore;
        if (c.setEnd)
            SetTrimEnd(range, selection, c.at);
        else
            SetTrimStart(range, selection, c.at);
        EXPECT_EQ(range.TrimStartMs, c.after.TrimStartMs) << c.name;
        EXPECT_EQ(range.TrimDurationMs, c.after.TrimDurationMs) << c.name;
        EXPECT_EQ(selection.Start, c.selectionAfter.Start) << c.name;
        EXPECT_EQ(selection.End, c.selectionAfter.End) << c.name;
    }
}

TEST(TrimRange, TypedStartAndEnd)
{
    const struct {
        const char* name;
        TrimRange before;
        bool end;  // false: the start was typed
        int64_t ms;
        bool accepted;
        TrimRange after;
    } cases[] = {
        {"start on the whole file", {}, false, 2000, true, {2000, 58000}},
        {"start keeps a later end", {2000, 3000}, false, 4000, true, {4000, 1000}},
        {"start past the end runs to the file's end", {2000, 3000}, false, 6000, true, {6000, 54000}},
        {"start at the file's end refused", {2000, 3000}, false, 60000, false, {2000, 3000}},
        {"start past the file refused", {2000, 3000}, false, 70000, false, {2000, 3000}},
        {"end after the start", {2000, 58000}, true, 5000, true, {2000, 3000}},
        {"end before the start resets the start", {10000, 50000}, true, 5000, true, {0, 5000}},
        {"end at the file's end", {10000, 0}, true, 60000, true, {10000, 50000}},
        {"end past the file refused", {10000, 0}, true, 60001, false, {10000, 0}},
    };
    for (const auto& c : cases) {
        TrimRange range = c.before;
        const bool accepted =
            c.end ? TypeTrimEnd(range, c.ms, 60 * Sec) : TypeTrimStart(range, c.ms, 60 * Sec);
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(range, c.after) << c.name;
    }
    // An unknown duration (-1) refuses both typed values and leaves the range untouched.
    TrimRange range{1000, 2000};
    EXPECT_FALSE(TypeTrimStart(range, 500, -1)) << "unknown duration";
    EXPECT_FALSE(TypeTrimEnd(range, 500, -1)) << "unknown duration";
    EXPECT_EQ(range, (TrimRange{1000, 2000}));
}

TEST(TrimRange, BarArithmetic)
{
    const struct {
        int64_t timeUs, durationUs;
        int barMax, position;
    } toBar[] = {
        {0, 60 * Sec, 390, 0},          {30 * Sec, 60 * Sec, 390, 195}, {60 * Sec, 60 * Sec, 390, 390},
        {90 * Sec, 60 * Sec, 390, 390}, {5 * Sec, -1, 390, 0},          {5 * Sec, 60 * Sec, 0, 0},
        // Hours of microseconds times the bar width stay in 64 bits.
        {10LL * 3600 * Sec, 20LL * 3600 * Sec, 390, 195},
    };
    for (const auto& c : toBar)
        EXPECT_EQ(BarPositionOf(c.timeUs, c.durationUs, c.barMax), c.position) << c.timeUs;

    const struct {
        int position, barMax;
        int64_t durationUs, timeUs;
    } toTime[] = {
        {0, 340, 60 * Sec, 0},   {170, 340, 60 * Sec, 30 * Sec}, {340, 340, 60 * Sec, 60 * Sec},
        {400, 340, 60 * Sec, 60 * Sec}, {170, 0, 60 * Sec, 0},   {170, 340, -1, 0},
    };
    for (const auto& c : toTime)
        EXPECT_EQ(TimeOfBarPosition(c.position, c.barMax, c.durationUs), c.timeUs) << c.position;

    EXPECT_EQ(SelectionOf({}, 60 * Sec, 340), (BarSelection{0, 0}));
    EXPECT_EQ(SelectionOf({15000, 15000}, 60 * Sec, 340), (BarSelection{85, 170}));
    // A duration of 0 makes the selection end at the bar's maximum, 340. {15000, 15000} maps to 85
    // and 170.
    EXPECT_EQ(SelectionOf({30000, 0}, 60 * Sec, 340), (BarSelection{170, 340}));
}

TEST(TrimRange, NearTheEnd)
{
    const struct {
        int64_t positionUs, durationUs;
        bool near;
    } cases[] = {
        {59 * Sec, 60 * Sec, false},
        {60 * Sec - 200001, 60 * Sec, false},
        {60 * Sec - 200000, 60 * Sec, true},
        {60 * Sec, 60 * Sec, true},
        {0, 150000, true},  // a clip shorter than the margin
        {0, -1, false},     // unknown duration never stops the page
        {5 * Sec, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearTheEnd(c.positionUs, c.durationUs), c.near) << c.positionUs << " of " << c.durationUs;
}

TEST(TrimRange, TimeTexts)
{
    const struct {
        int64_t ms;
        const char* text;
    } format[] = {
        {0, "0:00:00.000"},      {2000, "0:00:02.000"},     {61005, "0:01:01.005"},
        {3723004, "1:02:03.004"}, {36000000, "10:00:00.000"}, {-5, "0:00:00.000"},
    };
    for (const auto& c : format) {
        EXPECT_EQ(TrimTimeText(c.ms), c.text) << c.ms;
        if (c.ms >= 0) {
            EXPECT_EQ(ParseTrimTime(c.text), c.ms) << c.text;
        }
    }

    const struct {
        const char* text;
        std::optional<int64_t> ms;
    } parse[] = {
        {"5", 5000},           {"5.5", 5500},          {"5.05", 5050},         {"0:07.250", 7250},
        {"1:02:03", 3723000},  {" 0:00:02.000 ", 2000}, {"90", 90000},         {"0:90", std::nullopt},
        {"0:60:00", std::nullopt}, {"", std::nullopt},  {"  ", std::nullopt},   {"-1", std::nullopt},
        {"1.", std::nullopt},  {".5", std::nullopt},    {"1.2345", std::nullopt}, {"1:2:3:4", std::nullopt},
        {"1::2", std::nullopt}, {"1:02 x", std::nullopt}, {"abc", std::nullopt}, {"1,5", std::nullopt},
        {"9999999999", std::nullopt},
    };
    for (const auto& c : parse) EXPECT_EQ(ParseTrimTime(c.text), c.ms) << '"' << c.text << '"';
}

TEST(TrimRange, RowTooltip)
{
    // An empty range gives no tooltip. The end shown is start plus duration, and a duration of 0
    // shows "end".
    EXPECT_EQ(TrimRangeText({}), "");
    EXPECT_EQ(TrimRangeText({2000, 3000}), "Trim: 0:00:02.000 - 0:00:05.000");
    EXPECT_EQ(TrimRangeText({0, 5000}), "Trim: 0:00:00.000 - 0:00:05.000");
    EXPECT_EQ(TrimRangeText({10000, 0}), "Trim: 0:00:10.000 - end");
}

}  // namespace
}  // namespace quorlane::core
