// The progress lines of quorlane-cli convert on a terminal: one bar per running file, each
// fitted to the terminal's width so that no line wraps, redrawn in place.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quorlane::cli {

// The terminal's width in columns: the window size of `fd`, else $COLUMNS, else 80.
int TerminalColumns(int fd);

// The text cut to at most `columns` display columns (multibyte characters kept whole).
std::string FitToColumns(const std::string& text, int columns);

struct BarState {
    double percent = 0;
    int fps = -1;  // -1: the output has no video, no fps is shown
    int etaSeconds = -1;
    std::string name;
};

// "[#####.....]  45% 25 fps ETA 00:12  name", the bar shortened first, then the name, so that
// the line takes fewer than `columns` columns.
std::string BarLine(const BarState& bar, int columns);

class TerminalBars {
public:
    explicit TerminalBars(FILE* out) : out_(out) {}
    // Removes the bars drawn last, leaving the cursor where the first one was, so that other
    // lines (on this stream or on stderr) can be printed in their place.
    void Wipe();
    // Draws the bars below the cursor.
    void Draw(const std::map<int, BarState>& bars);

private:
    FILE* out_;
    int drawn_ = 0;  // bar lines on the screen below the cursor's line
};

}  // namespace quorlane::cli
