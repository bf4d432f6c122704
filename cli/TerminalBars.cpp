/*
 * Measures the terminal's width and the display width of text, builds each progress line short of
 * the last column, and draws and erases a block of these lines with ANSI escapes. Draw counts the
 * lines it prints in drawn_, and Wipe climbs back over that many, so a redraw is Wipe then Draw.
 */
#include "TerminalBars.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "MyUtils.h"

namespace quorlane::cli {

int TerminalColumns(int fd)
{
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

namespace {

int Columns(const std::wstring& text)
{
    int total = 0;
    // wcwidth gives -1 for unprintable characters; they count as 0 columns.
    for (wchar_t c : text) total += std::max(0, wcwidth(c));
    return total;
}

}  // namespace

std::string FitToColumns(const std::string& text, int columns)
{
    const std::wstring wide = SystemToWide(text);
    std::wstring kept;
    int used = 0;
    for (wchar_t c : wide) {
        const int w = std::max(0, wcwidth(c));
        if (used + w > columns) break;
        kept += c;
        used += w;
    }
    // When nothing was cut, the original bytes come back untouched.
    return kept.size() == wide.size() ? text : WideToSystem(kept);
}

std::string BarLine(const BarState& bar, int columns)
{
    // The last column stays free: some terminals wrap when a line fills it.
    const int room = std::max(1, columns - 1);
    const int percent = std::clamp(static_cast<int>(bar.percent), 0, 100);
    std::string tail = Format(" %3d%%", percent);
    if (bar.fps >= 0) tail += Format(" %3d fps", bar.fps);
    tail += bar.etaSeconds < 0 ? std::string(" ETA --:--")
                               : Format(" ETA %02d:%02d", bar.etaSeconds / 60, bar.etaSeconds % 60);
    const int nameColumns = Columns(SystemToWide(bar.name));
    // Bar between 10 and 30 cells; whatever is left goes to the name.
    int cells = std::clamp(room - static_cast<int>(tail.size()) - 2 - 2 - nameColumns, 10, 30);
    const int filled = cells * percent / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]" + tail + "  " + bar.name;
    // A name too long for what is left is cut at its end by this fit.
    return FitToColumns(line, room);
}

void TerminalBars::Wipe()
{
    // Back to the first bar line, clearing each line on the way.
    for (int i = 0; i < drawn_; ++i) std::fputs("\033[1A\r\033[2K", out_);
    drawn_ = 0;
    std::fflush(out_);
}

void TerminalBars::Draw(const std::map<int, BarState>& bars)
{
    // Read on each Draw so that a resized window is followed.
    const int columns = TerminalColumns(fileno(out_));
    for (const auto& [row, bar] : bars) {
        std::fprintf(out_, "\r\033[2K%s\n", BarLine(bar, columns).c_str());
        ++drawn_;
    }
    std::fflush(out_);
}

}  // namespace quorlane::cli
