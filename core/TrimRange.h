// The trim page's rules without a window: marking the start and the end of the part to convert
// from the player's position, the position bar's arithmetic, the near-end stop and the
// h:mm:ss.mmm texts of the range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorlane::core {

// The part of a file to convert, in milliseconds. Both 0: the whole file.
struct TrimRange {
    int64_t TrimStartMs = 0;
    int64_t TrimDurationMs = 0;
    bool operator==(const TrimRange&) const = default;
};

// The position bar's highlighted part, in bar positions.
struct BarSelection {
    int Start = 0;
    int End = 0;
    bool operator==(const BarSelection&) const = default;
};

// What "Set start" and "Set end" read from the player and the bar.
struct MarkPoint {
    int64_t PositionUs = 0;  // last reported position
    int64_t DurationUs = 0;  // the file's duration
    int BarPosition = 0;
    int BarMaximum = 0;
};

// "Set start": the range starts at the position and runs to the file's end. A position outside
// the file leaves the range alone; the selection start follows the bar in every case.
void SetTrimStart(TrimRange& range, BarSelection& selection, const MarkPoint& at);

// "Set end": the range ends at the position (at the file's end when past it). An end at or before
// the start moves the start back to 0. A position outside the file leaves the range alone; the
// selection end follows the bar in every case.
void SetTrimEnd(TrimRange& range, BarSelection& selection, const MarkPoint& at);

// A start typed as text: keeps the end when it still lies after the new start, else the range
// runs to the file's end. False (nothing changed) for a start outside the file, at its very end
// or with an unknown duration.
bool TypeTrimStart(TrimRange& range, int64_t startMs, int64_t durationUs);

// An end typed as text: the rules of "Set end" for that time. False (nothing changed) for an end
// outside the file or an unknown duration.
bool TypeTrimEnd(TrimRange& range, int64_t endMs, int64_t durationUs);

// Where the range ends in milliseconds: the file's end for a range without a length.
int64_t TrimEndMs(const TrimRange& range, int64_t durationUs);

// The bar position of a time, and the time of a bar position; 0 when either scale is unknown.
int BarPositionOf(int64_t timeUs, int64_t durationUs, int barMaximum);
int64_t TimeOfBarPosition(int barPosition, int barMaximum, int64_t durationUs);

// The selection that shows a range on a bar.
BarSelection SelectionOf(const TrimRange& range, int64_t durationUs, int barMaximum);

// The trim page stops playback shortly after the player reports a position this close to the end.
inline constexpr int64_t NearEndUs = 200000;
bool NearTheEnd(int64_t positionUs, int64_t durationUs);

// Milliseconds as "h:mm:ss.mmm": 3723004 -> "1:02:03.004". Negative times read as 0.
std::string TrimTimeText(int64_t ms);

// Reads "h:mm:ss.mmm", "m:ss.mmm" or "s.mmm" (fraction of up to three digits, optional; blanks
// around the text allowed). Minutes and seconds below a larger unit must stay under 60.
std::optional<int64_t> ParseTrimTime(const std::string& text);

// The tooltip line of a row's range: "Trim: 0:00:02.000 - 0:00:05.000", or
// "Trim: 0:00:02.000 - end" for a range without a length; empty without a range.
std::string TrimRangeText(const TrimRange& range);

}  // namespace quorlane::core
