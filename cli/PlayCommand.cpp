// quorlane-cli play FILE: the player in its own SDL window (or headless with SDL's dummy drivers),
// its state changes and positions as plain lines on stdout.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "FFPlay.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "SdlEntryPoints.h"  // key codes only

namespace quorlane::cli {
namespace {

// Printed to stdout for --help, and to stderr after each argument error.
constexpr const char* PlayUsage =
    "Usage: quorlane-cli play FILE [--seek SECONDS] [--volume 0-128] [--mute] [--for SECONDS] [--size WxH]\n"
    "  --seek SECONDS   start at this position\n"
    "  --volume N       sound volume, 0 (silent) to 128 (full, the default)\n"
    "  --mute           play silence in place of the sound\n"
    "  --for SECONDS    stop after playing this much of the file\n"
    "  --size WxH       size of the picture area (default: the video's own size)\n"
    "  --               ends the options: the next word is the file, even one beginning with -\n"
    "In the window: space pauses and plays on, the left and right arrows seek 10 s, q stops.\n"
    "Prints \"state TEXT\" at each state change and \"position SECONDS\" as playback moves.\n";

// Empty seek and duration mean the option was not given. Width and height stay 0 without --size,
// which keeps the video's own size.
struct PlayOptions {
    std::string file;
    std::optional<double> seek;
    int volume = 128;
    bool mute = false;
    std::optional<double> duration;
    int width = 0;
    int height = 0;
};

// True only when the whole text is one finite number: "1.5" gives 1.5, while "1.5s", "inf" and an
// out-of-range value fail. value is written even when the answer is false.
bool ParseSeconds(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Reads a base-10 long and checks that it fits an int, since long may be wider. value is left
// unchanged on failure.
bool ParseInt(const std::string& text, int& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// Answers the error text, empty when the arguments are good.
std::string ParsePlayArgs(const std::vector<std::string>& args, PlayOptions& o)
{
    // Options and the file may come in any order. After --, every word is taken as the file, and a
    // second file is an error.
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;  // the file may begin with -
            continue;
        }
        if (optionsEnded) {
            if (!o.file.empty()) return "one file at a time ('" + o.file + "' and '" + a + "')";
            o.file = a;
            continue;
        }
        // Takes the word after the option as its value and moves i past it, so the loop does not
        // read that word again. Returns false when the option is the last word.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--mute") {
            o.mute = true;
        } else if (a == "--seek" || a == "--for") {
            if (!value(v)) return a + " needs a number of seconds";
            double s = 0;
            if (!ParseSeconds(v, s)) return a + " wants seconds, not '" + v + "'";
            if (a == "--seek") {
                if (s < 0) return "--seek wants a position of 0 seconds or more, not '" + v + "'";
                o.seek = s;
            } else {
                if (s <= 0) return "--for wants a length above 0 seconds, not '" + v + "'";
                o.duration = s;
            }
        } else if (a == "--volume") {
            if (!value(v)) return "--volume needs a value from 0 to 128";
            if (!ParseInt(v, o.volume) || o.volume < 0 || o.volume > 128) return "--volume wants 0 to 128, not '" + v + "'";
        } else if (a == "--size") {
            if (!value(v)) return "--size needs WIDTHxHEIGHT";
            const size_t x = v.find('x');
            // Splits at the first x: "640x360" gives 640 and 360, while "640x" fails because
            // ParseInt refuses the empty height.
            if (x == std::string::npos || !ParseInt(v.substr(0, x), o.width) || !ParseInt(v.substr(x + 1), o.height) ||
                o.width <= 0 || o.height <= 0 || o.width > 16384 || o.height > 16384)
                return "--size wants WIDTHxHEIGHT such as 640x360, not '" + v + "'";
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            return "one file at a time ('" + o.file + "' and '" + a + "')";
        }
    }
    if (o.file.empty()) return "no file to play";
    return {};
}

// Atomic because SIGINT's handler sets it while the wait below reads it.
std::atomic<bool> Interrupted{false};

void OnInterrupt(int) { Interrupted = true; }

// The states as the program's status line words them.
const char* StateWord(TPlayState state)
{
    // psPlay and psResume share the word Play, and only a changed word is printed. So a resume
    // after a pause prints Play again, but no line ever repeats the one before it.
    switch (state) {
    case psPlay:
    case psResume: return "Play";
    case psPause: return "Pause";
    case psStep: return "Step";
    case psStop: return "Ready";
    case psEnd: return "End";
    }
    return "";
}

}  // namespace

// --help is honoured only as the first word. Anywhere else, ParsePlayArgs calls it an unknown
// option and the exit status is 2.
int RunPlay(const std::vector<std::string>& args)
{
    PlayOptions o;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(PlayUsage, stdout);
        return 0;
    }
    if (const std::string error = ParsePlayArgs(args, o); !error.empty()) {
        std::fprintf(stderr, "quorlane-cli play: %s\n\n%s", error.c_str(), PlayUsage);
        return 2;
    }

    // What the handlers note; declared before the player, so they outlive it.
    bool ended = false, stopped = false, quit = false;
    std::string lastState;
    double from = o.seek.value_or(0.0);
    // With --seek 30, the player may still report positions near 0 before the seek takes effect.
    // Those positions are dropped until one reaches 29.95.
    bool landed = !o.seek;  // positions from before the first seek has landed are not the user's
    double position = 0;

    TFFPlayer player;
    if (!player.AVLibLoaded() && !player.LoadAVLib(ApplicationFolder() + L"Dll/")) {
        std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return 1;
    }
    player.SetAudioVolume(o.volume);
    player.SetMute(o.mute);
    if (o.width > 0) {
        player.SetScreenWidth(o.width);
        player.SetScreenHeight(o.height);
    }
    // Every handler runs on this thread, while it waits below.
    player.OnState = [&](TCustomPlayer*, TPlayState state) {
        const std::string word = StateWord(state);
        if (word != lastState) {
            std::printf("state %s\n", word.c_str());
            std::fflush(stdout);
            lastState = word;
        }
        if (state == psEnd) ended = true;
        if (state == psStop) stopped = true;
    };
    player.OnPosition = [&](TCustomPlayer*, int64_t pts) {
        const double seconds = static_cast<double>(pts) / 1e6;
        if (!landed) {
            // The 0.05 s margin lets a position just short of the target count as landed.
            if (seconds < from - 0.05) return;
            landed = true;
        }
        position = seconds;
        std::printf("position %.3f\n", seconds);
        std::fflush(stdout);
        // With --seek 10 --for 5, this quits at the first position of 15 seconds or more; the 1e-6
        // absorbs rounding from the division.
        if (o.duration && seconds >= from + *o.duration - 1e-6) quit = true;
    };
    player.OnKey = [&](TCustomPlayer*, int key) {
        switch (key) {
        case SDLK_SPACE: player.TogglePause(); break;
        // Seeks are measured from the last printed position. The left arrow stops at 0; the right
        // arrow is not limited here.
        case SDLK_LEFT: player.Seek(std::llround(std::max(0.0, position - 10.0) * 1e6)); break;
        case SDLK_RIGHT: player.Seek(std::llround((position + 10.0) * 1e6)); break;
        case SDLK_q:
        case SDLK_ESCAPE: quit = true; break;
        default: break;
        }
    };

    Interrupted = false;
    // The previous handler is kept and put back on every return below.
    auto previous = std::signal(SIGINT, OnInterrupt);
    if (!player.Open(SystemToWide(o.file), 0)) {
        std::signal(SIGINT, previous);
        std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return 1;
    }
    if (o.seek) {
        // A position beyond the end lands at the end.
        const int64_t duration = player.Duration();
        // Clamping from matters for the landed check: with a 60-second file and --seek 100,
        // positions near 60 s can still land. An unknown duration (0 or less) leaves from as
        // given.
        if (duration > 0) from = std::min(from, static_cast<double>(duration) / 1e6);
        player.Seek(std::llround(*o.seek * 1e6));
    }
    // Returns when the file ends, the player stops, q, Escape or --for asks to quit, or Ctrl-C
    // arrives.
    WaitServingMainThread([&] { return ended || stopped || quit || Interrupted; });
    if (!stopped) {
        player.Stop(true);
        // The play thread's last state (Ready) is posted; let it be printed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Bounded to 5 s so that a stop which never reports cannot hang the command.
        WaitServingMainThread([&] { return stopped || std::chrono::steady_clock::now() >= until; });
    }
    std::signal(SIGINT, previous);
    // 130 only for Ctrl-C; reaching the end or quitting gives 0.
    return Interrupted ? 130 : 0;
}

}  // namespace quorlane::cli
