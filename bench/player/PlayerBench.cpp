// Measures the player. `sync` takes sound and picture where they are heard and seen: the
// player's window read back from the X server and SDL's disk driver writing into a FIFO
// (tests/playcli/SyncWatch.h). The other modes watch SDL from the outside: its entry points are
// bound at run time, so the bench puts its own functions in front of the texture upload and the
// present. An upload of a marked clip's picture is read for its bar-code number; the present
// that follows is the moment that picture is on screen.
//
//   quorlane-bench-player sync FILE --fps N --rate R --channels C [--for S]   A/V offset (X display)
//   quorlane-bench-player seek FILE --fps N [--count K]    landing error and time of K random seeks
//   quorlane-bench-player play FILE [--fps N] [--for S]    CPU seconds, presented and dropped pictures
//                         [--skip-rendering]               ...without the renderer's upload and copy
//   quorlane-bench-player stop FILE [--count K]            open/stop cycles, worst stop time
// Common: --size WxH (the picture area), --seed N. Drivers come from SDL_VIDEODRIVER/SDL_AUDIODRIVER.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "EngineRuntime.h"
#include "FFPlay.h"
#include "MainThread.h"
#include "MarkedClip.h"
#include "MyUtils.h"
#include "SdlEntryPoints.h"
#include "SyncWatch.h"

namespace {

using namespace quorlane;
using Clock = std::chrono::steady_clock;
const Clock::time_point Start = Clock::now();

double Now() { return std::chrono::duration<double>(Clock::now() - Start).count(); }

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Presented {
    double time = 0;
    int number = -1;  // -1: the bar code was not clean
    bool flash = false;
};

// Everything the SDL hooks see; written on the play thread and SDL's audio thread.
struct Observed {
    std::mutex mutex;
    bool readMarks = true;
    // Uploads and copies of pictures are skipped: what playing costs when a GPU renderer does the
    // conversion and scaling (SDL's software renderer does both on the CPU).
    bool skipRendering = false;
    std::map<SDL_Texture*, std::pair<int, int>> textures;
    bool uploadPending = false;
    int uploadNumber = -1;
    bool uploadFlash = false;
    int uploads = 0;
    int presents = 0;
    std::vector<Presented> presented;
};
Observed seen;

decltype(sdl::SDL_CreateTexture) realCreateTexture = nullptr;
decltype(sdl::SDL_UpdateYUVTexture) realUpdateYUVTexture = nullptr;
decltype(sdl::SDL_RenderPresent) realRenderPresent = nullptr;
decltype(sdl::SDL_RenderCopyEx) realRenderCopyEx = nullptr;

SDL_Texture* HookCreateTexture(SDL_Renderer* r, Uint32 format, int access, int w, int h)
{
    SDL_Texture* t = realCreateTexture(r, format, access, w, h);
    std::lock_guard<std::mutex> lock(seen.mutex);
    if (t) seen.textures[t] = {w, h};
    return t;
}

int HookUpdateYUVTexture(SDL_Texture* t, const SDL_Rect* rect, const Uint8* y, int yPitch, const Uint8* u, int uPitch,
                         const Uint8* v, int vPitch)
{
    int w = 0, h = 0;
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        auto it = seen.textures.find(t);
        if (it != seen.textures.end()) std::tie(w, h) = it->second;
        if (rect) w = rect->w, h = rect->h;
    }
    int number = -1;
    bool flash = false;
    if (seen.readMarks && w > 0) {
        number = fixtures::MarkedPictureNumber(y, yPitch, 1, w, h);
        flash = fixtures::MarkedFlash(y, yPitch, 1, w, h);
    }
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.uploadPending = true;
        seen.uploadNumber = number;
        seen.uploadFlash = flash;
        ++seen.uploads;
    }
    if (seen.skipRendering) return 0;
    return realUpdateYUVTexture(t, rect, y, yPitch, u, uPitch, v, vPitch);
}

int HookRenderCopyEx(SDL_Renderer* r, SDL_Texture* t, const SDL_Rect* from, const SDL_Rect* to, double angle,
                     const SDL_Point* center, SDL_RendererFlip flip)
{
    if (seen.skipRendering) return 0;
    return realRenderCopyEx(r, t, from, to, angle, center, flip);
}

void HookRenderPresent(SDL_Renderer* r)
{
    realRenderPresent(r);
    const double t = Now();
    std::lock_guard<std::mutex> lock(seen.mutex);
    ++seen.presents;
    if (!seen.uploadPending) return;  // a redraw of the picture already counted
    seen.uploadPending = false;
    seen.presented.push_back({t, seen.uploadNumber, seen.uploadFlash});
}

void InstallHooks()
{
    realCreateTexture = std::exchange(sdl::SDL_CreateTexture, HookCreateTexture);
    realUpdateYUVTexture = std::exchange(sdl::SDL_UpdateYUVTexture, HookUpdateYUVTexture);
    realRenderPresent = std::exchange(sdl::SDL_RenderPresent, HookRenderPresent);
    realRenderCopyEx = std::exchange(sdl::SDL_RenderCopyEx, HookRenderCopyEx);
}

struct Args {
    std::string mode, file;
    int fps = 25;
    double seconds = 60;
    int count = 10;
    int width = 640, height = 360;
    unsigned seed = 1;
    bool detail = false;
    int rate = 44100;  // the clip's sound (sync)
    int channels = 2;
};

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Quantile(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

// The player with the bench's handlers: states and positions noted with their times.
class Session {
public:
    explicit Session(const Args& a) : args_(a)
    {
        player_.SetScreenWidth(a.width);
        player_.SetScreenHeight(a.height);
        player_.OnState = [this](TCustomPlayer*, TPlayState s) {
            if (s == psEnd) ended_ = true;
            if (s == psStop) stopped_ = true;
            if (s == psPlay) playing_ = true;
        };
        player_.OnPosition = [this](TCustomPlayer*, int64_t pts) {
            std::lock_guard<std::mutex> lock(seen.mutex);
            positions_.push_back({Now(), pts / 1e6});
        };
    }

    TFFPlayer& player() { return player_; }
    bool Open()
    {
        ended_ = stopped_ = playing_ = false;
        if (player_.Open(SystemToWide(args_.file), 0)) return true;
        std::fprintf(stderr, "cannot open %s: %s\n", args_.file.c_str(), player_.LastErrMsg().c_str());
        return false;
    }
    // Plays until the end, the position `until` or `seconds` of wall clock.
    void PlayFor(double seconds, double until = 1e18)
    {
        const double end = Now() + seconds;
        WaitServingMainThread([&] { return ended_ || stopped_ || Now() >= end || LastPosition() >= until; });
    }
    void WaitPlaying()
    {
        WaitServingMainThread([&] { return playing_.load() || stopped_.load(); });
    }
    double LastPosition()
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return positions_.empty() ? -1 : positions_.back().second;
    }
    void Stop()
    {
        player_.Stop(true);
    }
    std::vector<std::pair<double, double>> Positions()
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return positions_;
    }

private:
    const Args& args_;
    // What the handlers note comes before the player, so it outlives it.
    std::atomic<bool> ended_{false}, stopped_{false}, playing_{false};
    std::vector<std::pair<double, double>> positions_;  // wall time, position seconds
    TFFPlayer player_;
};

std::vector<Presented> TakePresented()
{
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.presented;
}

// Pictures missing between the first and the last presented one, and unreadable ones.
void CountGaps(const std::vector<Presented>& shown, int& missing, int& broken, int& repeated)
{
    missing = broken = repeated = 0;
    int last = -1;
    for (const Presented& p : shown) {
        if (p.number < 0) {
            ++broken;
            continue;
        }
        if (last >= 0 && p.number > last + 1) missing += p.number - last - 1;
        if (last >= 0 && p.number <= last) ++repeated;
        last = p.number;
    }
}

// Sound and picture where they are seen and heard: the player's own window on the X server
// (SDL's x11 driver, under Xvfb), read back about every millisecond, and the samples as SDL's
// disk driver writes them into a FIFO, stamped as they arrive (tests/playcli/SyncWatch.h).
int RunSync(const Args& a, Session& s)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "sync: needs an X display (run under xvfb-run)\n");
        return 2;
    }
    char folder[] = "/tmp/quorlane-sync-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string fifo = std::string(folder) + "/device.fifo";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
    test::SyncFigures f;
    std::vector<std::pair<double, double>> positions;
    double started = 0;
    {
        test::SoundWatch sound(fifo, a.rate, a.channels);
        test::PictureWatch picture(a.width, a.height);
        if (!s.Open()) return 1;
        started = test::SteadySeconds();
        s.PlayFor(a.seconds + 30, a.seconds);
        s.Stop();
        f = test::PairUp(picture.Flashes(), sound.Clicks());
        std::printf("flashes seen %zu (window read %lld times), clicks heard %zu (%lld bytes through the FIFO)\n",
                    picture.Flashes().size(), picture.Looks(), sound.Clicks().size(), sound.Bytes());
    }
    rmdir(folder);
    std::printf("A/V offset, %d Hz %s, %.0f s: %s\n", a.rate, a.channels == 1 ? "mono" : "stereo", a.seconds,
                f.Describe().c_str());
    // The pace of the position reports against the wall clock.
    positions = s.Positions();
    if (positions.size() > 10) {
        const auto& first = positions[positions.size() / 10];
        const auto& last = positions.back();
        std::printf("positions: %zu reports; %.2f s of the file in %.2f s of wall time (ratio %.4f)\n", positions.size(),
                    last.second - first.second, last.first - first.first,
                    (last.second - first.second) / std::max(1e-9, last.first - first.first));
    }
    (void)started;
    return f.offsets.empty() ? 1 : 0;
}

int RunSeek(const Args& a, Session& s)
{
    if (!s.Open()) return 1;
    s.PlayFor(2.0);
    const double duration = s.player().Duration() / 1e6;
    std::mt19937 rng(a.seed);
    std::uniform_real_distribution<double> pick(1.0, std::max(2.0, duration - 3.0));
    std::vector<double> errors, times;
    int unclean = 0, lost = 0;
    for (int i = 0; i < a.count; ++i) {
        const std::vector<Presented> before = TakePresented();
        const int current = before.empty() ? 0 : before.back().number;
        double target = pick(rng);
        while (std::fabs(target - static_cast<double>(current) / a.fps) < 4.0) target = pick(rng);
        const size_t from = before.size();
        const double t0 = Now();
        s.player().Seek(static_cast<int64_t>(std::llround(target * 1e6)));
        // The landing: the first picture on screen that does not continue the old run.
        Presented landed{};
        bool found = false;
        WaitServingMainThread([&] {
            const std::vector<Presented> now = TakePresented();
            for (size_t k = from; k < now.size() && !found; ++k)
                if (now[k].number < 0 || now[k].number < current || now[k].number > current + a.fps) {
                    landed = now[k];
                    found = true;
                }
            return found || Now() - t0 > 5.0;
        });
        if (!found) {
            ++lost;
            std::printf("seek %d to %.3f s: no picture within 5 s\n", i + 1, target);
            continue;
        }
        const int wanted = static_cast<int>(std::ceil(target * a.fps - 1e-6));
        times.push_back((landed.time - t0) * 1000);
        if (landed.number < 0) {
            ++unclean;
            std::printf("seek %d to %.3f s: broken picture after %.0f ms\n", i + 1, target, times.back());
        } else {
            errors.push_back(landed.number - wanted);
            std::printf("seek %d to %.3f s (picture %d): showed %d, %+d pictures, after %.0f ms\n", i + 1, target, wanted,
                        landed.number, landed.number - wanted, times.back());
        }
        s.PlayFor(1.0);
    }
    s.Stop();
    int within = 0;
    for (double e : errors) within += std::fabs(e) <= 1;
    std::printf("seeks %d: within one picture %d, broken %d, lost %d; error median %+.1f, range %+.0f .. %+.0f pictures;"
                " time median %.0f ms, worst %.0f ms\n",
                a.count, within, unclean, lost, Median(errors), Quantile(errors, 0), Quantile(errors, 1), Median(times),
                Quantile(times, 1));
    int missing = 0, broken = 0, repeated = 0;
    CountGaps(TakePresented(), missing, broken, repeated);
    std::printf("broken pictures presented over the whole run: %d\n", broken);
    return 0;
}

int RunPlay(const Args& a, Session& s)
{
    if (!s.Open()) return 1;
    s.PlayFor(a.seconds + 60, a.seconds);
    const double last = s.LastPosition();
    s.Stop();
    const double cpu = CpuSeconds();
    const std::vector<Presented> shown = TakePresented();
    int missing = 0, broken = 0, repeated = 0;
    CountGaps(shown, missing, broken, repeated);
    std::printf("played %.3f s, pictures presented %zu, uploads %d, presents %d", last, shown.size(), seen.uploads, seen.presents);
    if (seen.readMarks) std::printf(", missing %d, broken %d, out of order %d", missing, broken, repeated);
    std::printf("\ncpu %.3f\n", cpu);
    return 0;
}

int RunStop(const Args& a, Session& s)
{
    std::vector<double> stops, opens;
    for (int i = 0; i < a.count; ++i) {
        const double t0 = Now();
        if (!s.Open()) return 1;
        opens.push_back((Now() - t0) * 1000);
        // Stops land at different moments: at once, while starting, while playing.
        if (i % 4 == 1) s.WaitPlaying();
        if (i % 4 >= 2) s.PlayFor(0.05 * (i % 10));
        const double t1 = Now();
        s.Stop();
        stops.push_back((Now() - t1) * 1000);
    }
    std::printf("open/stop cycles %d: stop median %.1f ms, worst %.1f ms; open median %.1f ms, worst %.1f ms\n", a.count,
                Median(stops), Quantile(stops, 1), Median(opens), Quantile(opens, 1));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Args a;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s sync|seek|play|stop FILE [--fps N] [--for S] [--count K] [--size WxH] [--seed N] [--no-marks]\n",
                     argv[0]);
        return 2;
    }
    a.mode = argv[1];
    a.file = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (opt == "--fps") a.fps = std::atoi(v), ++i;
        else if (opt == "--for") a.seconds = std::atof(v), ++i;
        else if (opt == "--count") a.count = std::atoi(v), ++i;
        else if (opt == "--seed") a.seed = static_cast<unsigned>(std::atoi(v)), ++i;
        else if (opt == "--size") std::sscanf(v, "%dx%d", &a.width, &a.height), ++i;
        else if (opt == "--no-marks") seen.readMarks = false;
        else if (opt == "--detail") a.detail = true;
        else if (opt == "--rate") a.rate = std::atoi(v), ++i;
        else if (opt == "--channels") a.channels = std::atoi(v), ++i;
        else if (opt == "--skip-rendering") seen.skipRendering = true;
        else {
            std::fprintf(stderr, "unexpected argument %s\n", opt.c_str());
            return 2;
        }
    }
    EngineRuntime runtime;
    Session session(a);
    if (!session.player().AVLibLoaded() && !session.player().LoadAVLib(ApplicationFolder() + L"Dll/")) {
        std::fprintf(stderr, "%s\n", session.player().LastErrMsg().c_str());
        return 1;
    }
    if (a.mode == "sync") return RunSync(a, session);
    InstallHooks();
    if (a.mode == "seek") return RunSeek(a, session);
    if (a.mode == "play") return RunPlay(a, session);
    if (a.mode == "stop") return RunStop(a, session);
    std::fprintf(stderr, "unknown mode %s\n", a.mode.c_str());
    return 2;
}
