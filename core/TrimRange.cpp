/*
 * Keeps a trim range in milliseconds consistent with a file's duration as the user marks ends from
 * the player, types times, or drags the position bar. Marking and typing turn microsecond
 * positions into milliseconds by truncating division and check them against the duration before
 * the range is touched. The button's end and the typed end share one helper, so both follow the
 * same clamping. TrimEndMs gives the effective end (the file's end for a range without a length),
 * and SelectionOf and the bar conversions read the range through it without changing it.
 */
#include "TrimRange.h"

#include <cctype>
#include <cstdio>

namespace quorlane::core {

namespace {

// Both bounds are inclusive, so a position exactly at the duration counts as inside; an unknown
// duration of -1 puts every position outside.
bool InsideFile(int64_t positionUs, int64_t durationUs)
{
    return positionUs >= 0 && positionUs <= durationUs;
}

// The end rule shared by the button and the typed end; the selection is updated alongside
// when one is given.
void ApplyEnd(TrimRange& range, BarSelection* selection, int barMaximum, int64_t positionUs,
              int64_t durationUs)
{
    // The start and end are clamped one after the other; if the start then lies at or past the
    // end, it falls back to 0. Example: start 5000 ms and a position of 3000000 us give end 3000,
    // so the start becomes 0 and the duration 3000.
    int64_t start = range.TrimStartMs;
    int64_t end = positionUs / 1000;
    const int64_t total = durationUs / 1000;
    // A negative stored start is pulled to 0, and the bar's selection start follows it.
    if (start < 0) {
        start = 0;
        if (selection) selection->Start = 0;
    }
    if (end > total) {
        end = total;
        if (selection) selection->End = barMaximum;
    }
    if (start >= end) {
        start = 0;
        if (selection) selection->Start = 0;
    }
    // The range is written only when a real length remains; a position under 1 ms gives end 0 and
    // leaves the range unchanged, even though the selection start was reset above.
    if (start < end) {
        range.TrimStartMs = start;
        range.TrimDurationMs = end - start;
    }
}

}  // namespace

void SetTrimStart(TrimRange& range, BarSelection& selection, const MarkPoint& at)
{
    // The duration becomes the rest of the file after the truncated start: a position of 2500400
    // us in a 10000000 us file gives start 2500 and duration 7500.
    if (InsideFile(at.PositionUs, at.DurationUs)) {
        range.TrimStartMs = at.PositionUs / 1000;
        range.TrimDurationMs = at.DurationUs / 1000 - range.TrimStartMs;
    }
    selection.Start = at.BarPosition;
}

void SetTrimEnd(TrimRange& range, BarSelection& selection, const MarkPoint& at)
{
    // The selection end is set from the bar first; ApplyEnd may then reset the selection start to
    // 0 or move the end to the bar maximum.
    selection.End = at.BarPosition;
    if (InsideFile(at.PositionUs, at.DurationUs))
        ApplyEnd(range, &selection, at.BarMaximum, at.PositionUs, at.DurationUs);
}

bool TypeTrimStart(TrimRange& range, int64_t startMs, int64_t durationUs)
{
    // A start equal to the total in milliseconds passes the inside check, but the next line
    // refuses it because it would leave no length.
    if (durationUs <= 0 || !InsideFile(startMs * 1000, durationUs)) return false;
    const int64_t total = durationUs / 1000;
    if (startMs >= total) return false;
    // The old end is read before the start changes. Example: range 2000+3000 ends at 5000; typing
    // 4000 keeps that end (duration 1000), while typing 6000 runs to the file's end.
    const int64_t end = TrimEndMs(range, durationUs);
    range.TrimStartMs = startMs;
    range.TrimDurationMs = (end > startMs ? end : total) - startMs;
    return true;
}

bool TypeTrimEnd(TrimRange& range, int64_t endMs, int64_t durationUs)
{
    if (durationUs <= 0 || !InsideFile(endMs * 1000, durationUs)) return false;
    // No selection is passed, so the bar maximum of 0 is never used.
    ApplyEnd(range, nullptr, 0, endMs * 1000, durationUs);
    return true;
}

int64_t TrimEndMs(const TrimRange& range, int64_t durationUs)
{
    // A positive duration gives an explicit end; otherwise the file's end when it is known, else
    // the start itself, which means zero length.
    if (range.TrimDurationMs > 0) return range.TrimStartMs + range.TrimDurationMs;
    return durationUs > 0 ? durationUs / 1000 : range.TrimStartMs;
}

int BarPositionOf(int64_t timeUs, int64_t durationUs, int barMaximum)
{
    if (timeUs <= 0 || durationUs <= 0 || barMaximum <= 0) return 0;
    if (timeUs >= durationUs) return barMaximum;
    // The product is taken in 64 bits before dividing: maximum 1000, time 2500000 us, duration
    // 10000000 us gives 250.
    return static_cast<int>(static_cast<int64_t>(barMaximum) * timeUs / durationUs);
}

int64_t TimeOfBarPosition(int barPosition, int barMaximum, int64_t durationUs)
{
    if (barPosition <= 0 || barMaximum <= 0 || durationUs <= 0) return 0;
    if (barPosition >= barMaximum) return durationUs;
    // Example: position 250 of 1000 in a 10000000 us file gives 2500000 us.
    return durationUs * barPosition / barMaximum;
}

BarSelection SelectionOf(const TrimRange& range, int64_t durationUs, int barMaximum)
{
    // The whole-file range shows no selection. A start without a length maps its end through
    // TrimEndMs to the bar's end.
    if (range.TrimStartMs == 0 && range.TrimDurationMs == 0) return {};
    return {BarPositionOf(range.TrimStartMs * 1000, durationUs, barMaximum),
            BarPositionOf(TrimEndMs(range, durationUs) * 1000, durationUs, barMaximum)};
}

bool NearTheEnd(int64_t positionUs, int64_t durationUs)
{
    // An unknown duration (-1) would make every position "near the end".
    return durationUs > 0 && positionUs + NearEndUs >= durationUs;
}

std::string TrimTimeText(int64_t ms)
{
    if (ms < 0) ms = 0;
    char buf[48];
    // Hours are not wrapped, so 90000000 ms gives "25:00:00.000".
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

std::optional<int64_t> ParseTrimTime(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    const std::string t = text.substr(b, e - b);
    if (t.empty()) return std::nullopt;

    // Up to three colon-separated whole numbers, the last one with an optional fraction.
    int64_t fields[3] = {0, 0, 0};
    int count = 0;
    int64_t fractionMs = 0;
    size_t i = 0;
    for (;;) {
        // Checked at the top of each pass, so a fourth field is refused before its digits are
        // read.
        if (count == 3) return std::nullopt;
        size_t digits = 0;
        int64_t v = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            // At most nine digits per field keeps each value under 10^9, so the sums below stay
            // well within int64.
            if (++digits > 9) return std::nullopt;
            v = v * 10 + (t[i] - '0');
            ++i;
        }
        if (digits == 0) return std::nullopt;
        fields[count++] = v;
        if (i == t.size()) break;
        if (t[i] == ':') {
            ++i;
            continue;
        }
        // A fraction is only allowed where the text then ends, so it can follow only the last
        // field.
        if (t[i] != '.') return std::nullopt;
        ++i;
        size_t fd = 0;
        // Fraction digits weigh 100, 10 and 1 ms: ".5" gives 500 and ".05" gives 50.
        int64_t scale = 100;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            if (++fd > 3) return std::nullopt;
            fractionMs += (t[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        // "3." and "3.5x" are refused here.
        if (fd == 0 || i != t.size()) return std::nullopt;
        break;
    }
    // Right-aligned: the last field is seconds.
    int64_t h = 0, m = 0, s = 0;
    // A lone field is unbounded seconds ("90" gives 90000 ms). With two fields the minutes are
    // unbounded: "75:00" gives 4500000 ms.
    if (count == 1) {
        s = fields[0];
    } else if (count == 2) {
        m = fields[0];
        s = fields[1];
        if (s >= 60) return std::nullopt;
    } else {
        h = fields[0];
        m = fields[1];
        s = fields[2];
        if (m >= 60 || s >= 60) return std::nullopt;
    }
    // Example: "1:02:03.004" gives ((1*60+2)*60+3)*1000+4 = 3723004.
    return ((h * 60 + m) * 60 + s) * 1000 + fractionMs;
}

std::string TrimRangeText(const TrimRange& range)
{
    // A negative start with a positive duration still gets a text, with its start shown as 0 by
    // TrimTimeText.
    if (range.TrimStartMs <= 0 && range.TrimDurationMs <= 0) return {};
    const std::string from = TrimTimeText(range.TrimStartMs);
    if (range.TrimDurationMs <= 0) return "Trim: " + from + " - end";
    return "Trim: " + from + " - " + TrimTimeText(range.TrimStartMs + range.TrimDurationMs);
}

}  // namespace quorlane::core
