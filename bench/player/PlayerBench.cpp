// Measures the player where the user sees and hears it. The program plays through the player
// library and watches SDL from the outside: its entry points are bound at run time, so the bench
// puts its own functions in front of the texture upload, the present and the sound device's
// callback. An upload of a marked clip's picture is read for its bar-code number; the present
// that follows is the moment that picture is on screen. The callback's output is searched for the
// clicks; a click is heard when the device takes its samples (the callback's time plus its place in
// the buffer over the rate).
//
//   quorlane-bench-player sync FILE --fps N [--for S]      A/V offset of flash and click, positions
//   quorlane-bench-player seek FILE --fps N [--count K]    landing error and time of K random seeks
//   quorlane-bench-player play FILE [--fps N] [--for S]    CPU seconds, presented and dropped pictures
//                         [--skip-rendering]               ...without the renderer's upload and copy
//   quorlane-bench-player stop FILE [--count K]            open/stop cycles, worst stop time
// Common: --size WxH (the picture area), --seed N. Drivers come from SDL_VIDEODRIVER/SDL_AUDIODRIVER.
#include <sys/resource.h>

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

struct Click {
    double taken = 0;     // callback time plus the place in the buffer
    double byOffset = 0;  // first callback's time plus the byte offset over the rate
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
    // sound
    SDL_AudioCallback callback = nullptr;
    void* callbackData = nullptr;
    int rate = 0;
    int channels = 0;
    bool s16 = false;
    double firstCallback = -1;
    int64_t frames = 0;
    int64_t quiet = 1 << 30;
    std::vector<Click> clicks;
    int peak = 0;
};
Observed seen;

decltype(sdl::SDL_CreateTexture) realCreateTexture = nullptr;
decltype(sdl::SDL_UpdateYUVTexture) realUpdateYUVTexture = nullptr;
decltype(sdl::SDL_RenderPresent) realRenderPresent = nullptr;
decltype(sdl::SDL_RenderCopyEx) realRenderCopyEx = nullptr;
decltype(sdl::SDL_OpenAudioDevice) realOpenAudioDevice = nullptr;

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

void HookCallback(void*, Uint8* stream, int len)
{
    const double t = Now();
    seen.callback(seen.callbackData, stream, len);
    if (!seen.s16 || seen.channels <= 0) return;
    std::lock_guard<std::mutex> lock(seen.mutex);
    if (seen.firstCallback < 0) seen.firstCallback = t;
    const auto* s = reinterpret_cast<const int16_t*>(stream);
    const int64_t frames = len / (2 * seen.channels);
    const int64_t quietNeeded = seen.rate / 5;
    for (int64_t i = 0; i < frames; ++i) {
        const int v = std::abs(static_cast<int>(s[i * seen.channels]));
        seen.peak = std::max(seen.peak, v);
        if (v > 32768 / 4) {
            if (seen.quiet >= quietNeeded)
                seen.clicks.push_back({t + static_cast<double>(i) / seen.rate,
                                       seen.firstCallback + static_cast<double>(seen.frames + i) / seen.rate});
            seen.quiet = 0;
        } else {
            ++seen.quiet;
        }
    }
    seen.frames += frames;
}

SDL_AudioDeviceID HookOpenAudioDevice(const char* device, int capture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                      int changes)
{
    SDL_AudioSpec want = *desired;
    seen.callback = desired->callback;
    seen.callbackData = desired->userdata;
    want.callback = HookCallback;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = realOpenAudioDevice(device, capture, &want, &have, changes);
    if (id != 0) {
        seen.rate = have.freq;
        seen.channels = have.channels;
        seen.s16 = have.format == AUDIO_S16SYS;
        if (obtained) {
            *obtained = have;
            obtained->callback = desired->callback;
            obtained->userdata = desired->userdata;
        }
    }
    return id;
}

void InstallHooks()
{
    realCreateTexture = std::exchange(sdl::SDL_CreateTexture, HookCreateTexture);
    realUpdateYUVTexture = std::exchange(sdl::SDL_UpdateYUVTexture, HookUpdateYUVTexture);
    realRenderPresent = std::exchange(sdl::SDL_RenderPresent, HookRenderPresent);
    realRenderCopyEx = std::exchange(sdl::SDL_RenderCopyEx, HookRenderCopyEx);
    realOpenAudioDevice = std::exchange(sdl::SDL_OpenAudioDevice, HookOpenAudioDevice);
}

struct Args {
    std::string mode, file;
    int fps = 25;
    double seconds = 60;
    int count = 10;
    int width = 640, height = 360;
    unsigned seed = 1;
    bool detail = false;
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

int RunSync(const Args& a, Session& s)
{
    if (!s.Open()) return 1;
    s.PlayFor(a.seconds + 30, a.seconds);
    s.Stop();
    const std::vector<Presented> shown = TakePresented();
    std::vector<Click> clicks;
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        clicks = seen.clicks;
    }
    std::vector<double> taken, byOffset;
    for (const Presented& p : shown) {
        if (!p.flash || p.number < 0 || p.number % a.fps != 0) continue;
        const Click* best = nullptr;
        for (const Click& c : clicks)
            if (!best || std::fabs(c.taken - p.time) < std::fabs(best->taken - p.time)) best = &c;
        if (!best || std::fabs(best->taken - p.time) > 0.5) continue;
        // Positive: the sound comes before the picture.
        taken.push_back((p.time - best->taken) * 1000);
        if (a.detail)
            std::printf("  second %d: picture at %.3f s, click taken at %.3f s, offset %+.1f ms\n", p.number / a.fps, p.time,
                        best->taken, taken.back());
        byOffset.push_back((p.time - best->byOffset) * 1000);
    }
    auto report = [](const char* name, const std::vector<double>& v) {
        if (v.empty()) {
            std::printf("%s: no flash matched a click\n", name);
            return;
        }
        const double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
        int r37 = 0, is191 = 0;
        for (double x : v) {
            r37 += x <= 40 && x >= -60;
            is191 += x <= 15 && x >= -45;
        }
        std::printf("%s: %zu pairs, median %+.1f ms, range %+.1f .. %+.1f ms, worst %+.1f ms, inside R37 %d, inside IS-191 %d\n",
                    name, v.size(), Median(v), lo, hi, std::fabs(lo) > std::fabs(hi) ? lo : hi, r37, is191);
    };
    std::printf("flashes presented %d, clicks heard %zu (device %d Hz, %d channels)\n",
                static_cast<int>(std::count_if(shown.begin(), shown.end(), [](const Presented& p) { return p.flash; })),
                clicks.size(), seen.rate, seen.channels);
    report("A/V offset (picture presented - click taken by the device)", taken);
    report("A/V offset (picture presented - click by byte offset over the rate)", byOffset);
    // Positions against the picture on screen at the time of the report, and against the wall clock.
    std::vector<double> vsPicture, vsWall;
    for (const auto& [wall, pos] : s.Positions()) {
        const Presented* last = nullptr;
        for (const Presented& p : shown)
            if (p.time <= wall && p.number >= 0) last = &p;
        if (last) vsPicture.push_back((pos - static_cast<double>(last->number) / a.fps) * 1000);
        vsWall.push_back((pos - wall) * 1000);
    }
    if (a.detail && !vsWall.empty()) {
        const double m = Median(vsWall);
        const auto positions = s.Positions();
        for (size_t i = 0; i < vsWall.size(); ++i)
            if (std::fabs(vsWall[i] - m) > 20)
                std::printf("  position %.3f at %.3f s: %+.1f ms off the wall clock's pace\n", positions[i].second,
                            positions[i].first, vsWall[i] - m);
    }
    if (!vsWall.empty()) {
        const double m = Median(vsWall);
        double worst = 0;
        for (double x : vsWall) worst = std::max(worst, std::fabs(x - m));
        std::printf("positions: %zu reports; against the wall clock worst %.1f ms from the median; against the picture on"
                    " screen median %+.1f ms, worst %+.1f .. %+.1f ms\n",
                    vsWall.size(), worst, Median(vsPicture), Quantile(vsPicture, 0), Quantile(vsPicture, 1));
    }
    int missing = 0, broken = 0, repeated = 0;
    CountGaps(shown, missing, broken, repeated);
    std::printf("pictures presented %zu, missing %d, broken %d, out of order %d\n", shown.size(), missing, broken, repeated);
    return 0;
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
    InstallHooks();
    if (a.mode == "sync") return RunSync(a, session);
    if (a.mode == "seek") return RunSeek(a, session);
    if (a.mode == "play") return RunPlay(a, session);
    if (a.mode == "stop") return RunStop(a, session);
    std::fprintf(stderr, "unknown mode %s\n", a.mode.c_str());
    return 2;
}
