// The player component: operations, states, the play thread and its loop.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "MainThread.h"
#include "PlayContext.h"
#include "SdlThread.h"

namespace quorlane {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char NotLoadedText[] = "libav or libsdl not loaded.";
constexpr char StillClosingText[] = "The file played before is still being closed: its input does not answer.";
constexpr uint32_t SdlSystems = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO;
// How long a stop waits for the play thread, and how long while the reader is inside a read.
constexpr auto StopBound = 1000ms;
constexpr auto StopBoundReading = 200ms;

// The player that has a file open: SDL's window, renderer and sound device are the process's, so
// only one player plays at a time.
std::atomic<TCustomPlayer*> playingPlayer{nullptr};

int64_t NowUs() { return ff::av_gettime_relative(); }

}  // namespace

const char* PlayStateText(TPlayState state)
{
    static const char* const texts[] = {"Play", "Pause", "Resume", "Step", "Stop", "End"};
    const int i = static_cast<int>(state);
    return i >= 0 && i <= psEnd ? texts[i] : "";
}

// ---- the play thread ----------------------------------------------------------------------------

// One open file: its context (the one owner of it) and the thread that runs its loop, from psPlay
// to psStop. The player and the thread share it, so a stop that gives up waiting leaves the
// thread to finish closing on its own, with everything it uses.
class TPlayThread : public std::enable_shared_from_this<TPlayThread> {
public:
    explicit TPlayThread(std::unique_ptr<TPlayContext> context) : context_(std::move(context)) {}
    TPlayThread(const TPlayThread&) = delete;
    TPlayThread& operator=(const TPlayThread&) = delete;
    ~TPlayThread()
    {
        // The last owner may be the thread itself (a playback left to end on its own).
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
    }
    void Start()
    {
        // The thread's own reference goes before SDL's data of the thread is freed.
        thread_ = StartSdlThread([](std::shared_ptr<TPlayThread> self) { self->Run(); }, shared_from_this());
    }
    bool Finished() const { return finished_.load(); }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }
    void Detach()
    {
        if (thread_.joinable()) thread_.detach();
    }
    TPlayContext& Context() { return *context_; }

private:
    void Run()
    {
        TPlayContext& c = *context_;
        PlayerCore::PostState(c, psPlay);
        PlayerCore::EventLoop(c);
        PlayerCore::PostState(c, psStop);
        finished_.store(true);
    }
    const std::unique_ptr<TPlayContext> context_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

namespace {

// Playbacks that a stop gave up waiting for; the next open waits until they have let go of SDL's
// window and sound.
std::mutex lingeringLock;
std::vector<std::weak_ptr<TPlayThread>> lingering;

bool LingeringHoldsSdl()
{
    std::lock_guard guard(lingeringLock);
    bool holds = false;
    for (auto it = lingering.begin(); it != lingering.end();) {
        auto play = it->lock();
        if (!play || play->Context().SurfaceReleased.load()) {
            it = lingering.erase(it);
            continue;
        }
        holds = true;
        ++it;
    }
    return holds;
}

}  // namespace

// ---- the component ------------------------------------------------------------------------------

TPlayContext::TPlayContext(std::shared_ptr<TPlayerLink> link, TOpenSettings settings)
    : Link(std::move(link)), Settings(std::move(settings))
{
}

TCustomPlayer::TCustomPlayer()
    : link_(std::make_shared<TPlayerLink>(this)), alive_(std::make_shared<TCustomPlayer*>(this))
{
}

TCustomPlayer::~TCustomPlayer()
{
    // The events that come through the main-thread queue end here; the thread-side ones were
    // taken at Open and end with the playback, which Stop ends.
    OnFileOpen = nullptr;
    OnPosition = nullptr;
    OnState = nullptr;
    OnKey = nullptr;
    Stop(true);
    alive_.reset();  // events still queued for this player are dropped
    OnHook = nullptr;
    OnPresent = nullptr;
}

const std::string& TCustomPlayer::Version()
{
    static const std::string version = "1.3";
    return version;
}

bool TCustomPlayer::AVLibLoaded() const { return FFLoader().Loaded(PlayerLibraries); }

bool TCustomPlayer::LoadAVLib(const std::wstring& libraryFolder)
{
    TFFmpegLoader& loader = FFLoader();
    loader.SetLibraryPath(libraryFolder);
    const bool loaded = loader.Load(PlayerLibraries);
    if (!loaded) lastErrMsg_ = loader.LastErrMsg();
    return loaded;
}

TPlayContext* TCustomPlayer::OpenContext() const
{
    if (!playThread_) return nullptr;
    TPlayContext& c = playThread_->Context();
    return c.Closed.load() ? nullptr : &c;
}

bool TCustomPlayer::IsOpen() const { return OpenContext() != nullptr; }

bool TCustomPlayer::StillClosing() const
{
    const auto play = abandoned_.lock();
    return play && !play->Finished();
}

bool TCustomPlayer::IsPaused() const
{
    TPlayContext* c = OpenContext();
    return c && c->Paused.load() != 0;
}

int64_t TCustomPlayer::Duration() const
{
    TPlayContext* c = OpenContext();
    return c ? c->Duration : -1;
}

int64_t TCustomPlayer::CurrentPosition() const { return link_->CurrentPosition.load(); }

void TCustomPlayer::SurfaceSize(int& width, int& height) const
{
    TPlayContext* c = OpenContext();
    width = c ? c->Width.load() : 0;
    height = c ? c->Height.load() : 0;
}

float TCustomPlayer::GetAspectRatio() const { return link_->AspectRatio.load(); }
TAudioVolume TCustomPlayer::GetAudioVolume() const { return link_->AudioVolume.load(); }
bool TCustomPlayer::GetMute() const { return link_->Mute.load(); }
void TCustomPlayer::SetMute(bool value) { link_->Mute.store(value); }
int TCustomPlayer::GetScreenWidth() const { return link_->ScreenWidth.load(); }
void TCustomPlayer::SetScreenWidth(int value) { link_->ScreenWidth.store(value); }
int TCustomPlayer::GetScreenHeight() const { return link_->ScreenHeight.load(); }
void TCustomPlayer::SetScreenHeight(int value) { link_->ScreenHeight.store(value); }

void PlayerCore::Log(TPlayContext& c, TLogLevel level, const std::string& text)
{
    LogMessage(c.Link->LogSource, level, text);
}

bool TCustomPlayer::Open(const std::wstring& fileName, uintptr_t window, int64_t start)
{
    if (!AVLibLoaded()) {
        LogMessage(this, llError, NotLoadedText);
        lastErrMsg_ = NotLoadedText;
        return false;
    }
    Stop(true);
    if (TCustomPlayer* other = playingPlayer.load(); other && other != this) other->Stop(true);
    lastErrMsg_.clear();
    if (LingeringHoldsSdl()) {
        const auto until = Clock::now() + StopBound;
        WaitServingMainThread([&] { return !LingeringHoldsSdl() || Clock::now() >= until; });
        if (LingeringHoldsSdl()) {
            lastErrMsg_ = StillClosingText;
            LogMessage(this, llError, lastErrMsg_);
            return false;
        }
    }

    // The host's signals stay the host's: SDL would turn SIGINT and SIGTERM into a quit event.
    sdl::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl::SDL_InitSubSystem(SdlSystems) != 0) {
        lastErrMsg_ = std::string("Could not initialize SDL: ") + sdl::SDL_GetError();
        LogMessage(this, llError, lastErrMsg_);
        return false;
    }
    if (disableDisplay_) {
        disableVideo_ = true;
    } else {
        SDL_DisplayMode mode;
        if (sdl::SDL_GetCurrentDisplayMode(0, &mode) == 0) {
            screenInfoWidth_ = mode.w;
            screenInfoHeight_ = mode.h;
        }
    }
    sdl::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    sdl::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);

    TOpenSettings settings;
    settings.DisableAudio = disableAudio_;
    settings.DisableVideo = disableVideo_;
    settings.DisableDisplay = disableDisplay_;
    settings.FrameWidth = frameWidth_;
    settings.FrameHeight = frameHeight_;
    settings.Window = window;
    settings.Hook = hook_ && OnHook;
    settings.OnHook = OnHook;
    settings.OnPresent = OnPresent;
    settings.Start = std::max<int64_t>(start, 0);
    settings.SeekFlags = seekFlags_;
    settings.Owner = alive_;
    settings.Sender = this;
    auto context = std::make_unique<TPlayContext>(link_, std::move(settings));
    context->FileName = fileName;
    link_->EndPending.store(false);
    link_->CurrentPosition.store(-1);
    if (!PlayerCore::OpenPlayback(*context)) {
        lastErrMsg_ = context->OpenError;
        context.reset();
        sdl::SDL_QuitSubSystem(SdlSystems);
        return false;
    }
    window_ = window;
    fileName_ = fileName;
    try {
        probe_.AttachContext(context->FormatContext);
    } catch (const std::exception&) {
        // the probe only describes; playback does not need it
    }
    DoFileOpen(*context);
    PlayerCore::TakeHostSize(*context);
    playingPlayer.store(this);
    playThread_ = std::make_shared<TPlayThread>(std::move(context));
    playThread_->Start();
    return true;
}

void TCustomPlayer::DoFileOpen(TPlayContext& c)
{
    if (!OnFileOpen) return;
    int frameWidth = -1, frameHeight = -1;
    if (c.VideoDec && c.VideoDec->width > 0) {
        frameWidth = c.VideoDec->width;
        frameHeight = c.VideoDec->height;
    }
    int w = link_->ScreenWidth.load(), h = link_->ScreenHeight.load();
    OnFileOpen(this, c.IsImage2 ? 0 : c.Duration, frameWidth, frameHeight, w, h);
    link_->ScreenWidth.store(w);
    link_->ScreenHeight.store(h);
}

void TCustomPlayer::Stop(bool WaitForEnd)
{
    const std::shared_ptr<TPlayThread> play = playThread_;
    if (!play) return;
    TPlayContext& c = play->Context();
    c.AskPlayThread([&] { c.QuitAsked = true; });
    if (!WaitForEnd) return;
    // Closing waits for the reader, and a read that nothing interrupts (a stale network mount)
    // would hold it for good: the wait is bounded, shorter while the reader sits in a read.
    const auto start = Clock::now();
    WaitServingMainThread([&] {
        if (play->Finished()) return true;
        const auto waited = Clock::now() - start;
        return waited >= StopBound || (waited >= StopBoundReading && c.Reading.load() != 0);
    });
    if (playThread_ != play) return;  // a handler run meanwhile has stopped or opened again
    const bool finished = play->Finished();
    if (finished) {
        play->Join();
    } else {
        Abandon();
    }
    playThread_.reset();
    TCustomPlayer* self = this;
    playingPlayer.compare_exchange_strong(self, nullptr);
    try {
        probe_.AttachContext(nullptr);
    } catch (const std::exception&) {
    }
    if (IsMainThread()) ProcessMainThreadCalls();
    fileName_.clear();
    window_ = 0;
    if (!finished) DoState(psStop);
}

void TCustomPlayer::Abandon()
{
    TPlayContext& c = playThread_->Context();
    c.CallbacksOff.store(true);
    LogMessage(this, llError, "The playback did not close in time; it is left to end by itself.");
    {
        std::lock_guard guard(lingeringLock);
        lingering.push_back(playThread_);
    }
    abandoned_ = playThread_;
    playThread_->Detach();  // the thread holds the playback until it has closed it
    // Its late positions and states go nowhere; the player's next file gets a fresh token.
    alive_ = std::make_shared<TCustomPlayer*>(this);
}

int TCustomPlayer::FlipPause()
{
    // The copy keeps the context alive while the wait below serves the main thread, whose
    // handlers may stop the player.
    const std::shared_ptr<TPlayThread> play = playThread_;
    if (!play || play->Context().Closed.load()) return -1;
    TPlayContext& c = play->Context();
    if (!c.Paused.load()) {
        // A pause waits until the reader has taken a pending seek, so the seek's picture comes.
        const auto start = Clock::now();
        WaitServingMainThread([&] {
            if (!c.SeekRequested.load() || c.Closed.load()) return true;
            const auto waited = Clock::now() - start;
            return waited >= StopBound || (waited >= StopBoundReading && c.Reading.load() != 0);
        });
        if (playThread_ != play || c.Closed.load()) return -1;
    }
    const int paused = c.Paused.load() ? 0 : 1;
    c.Paused.store(paused);
    PlayerCore::FlipPauseClocks(c);
    return paused;
}

void TCustomPlayer::Pause()
{
    if (!IsOpen() || IsPaused()) return;
    if (FlipPause() == 1) DoState(psPause);
}

void TCustomPlayer::Resume()
{
    if (!IsPaused()) return;
    if (FlipPause() == 0) DoState(psResume);
}

void TCustomPlayer::TogglePause()
{
    if (!IsOpen()) return;
    const int paused = FlipPause();
    if (paused >= 0) DoState(paused ? psPause : psResume);
}

void TCustomPlayer::Seek(int64_t position)
{
    TPlayContext* c = OpenContext();
    if (!c) return;
    if (c->Duration > 0 && position > c->Duration) position = c->Duration;
    if (position < 0) position = 0;
    position += c->StartTime;
    link_->EndPending.store(false);
    PlayerCore::RequestSeek(*c, position, 0, seekFlags_);
}

void TCustomPlayer::SetAspectRatio(float value)
{
    if (link_->AspectRatio.exchange(value) == value) return;
    if (TPlayContext* c = OpenContext()) c->AskPlayThread([c] { c->RelayoutAsked = true; });
}

void TCustomPlayer::SetAudioVolume(TAudioVolume value)
{
    if (value < 0) value = 0;
    if (value > AudioVolumeMax) value = AudioVolumeMax;
    link_->AudioVolume.store(value);
}

void TCustomPlayer::HostResized(int width, int height)
{
    TPlayContext* c = OpenContext();
    if (!c || width <= 0 || height <= 0) return;
    c->AskPlayThread([&] {
        c->ResizeAsked = true;
        c->ResizeWidth = width;
        c->ResizeHeight = height;
    });
}

void TCustomPlayer::HostExposed()
{
    if (TPlayContext* c = OpenContext()) c->AskPlayThread([c] { c->ExposeAsked = true; });
}

void TCustomPlayer::DoState(TPlayState state)
{
    if (OnState) OnState(this, state);
}

// ---- what the play thread reports ---------------------------------------------------------------

void PlayerCore::PostState(TPlayContext& c, TPlayState state)
{
    std::weak_ptr<TCustomPlayer*> token = c.Settings.Owner;
    std::shared_ptr<TPlayerLink> link = c.Link;
    PostInMainThread([token, link, state] {
        const auto alive = token.lock();
        if (!alive) return;
        if (state == psEnd && !link->EndPending.exchange(false)) return;  // a seek or stop came between
        (*alive)->DoState(state);
    });
}

namespace {

void PostPosition(TPlayContext& c, int64_t position)
{
    std::weak_ptr<TCustomPlayer*> token = c.Settings.Owner;
    PostInMainThread([token, position] {
        if (const auto alive = token.lock()) {
            TCustomPlayer* p = *alive;
            if (p->OnPosition) p->OnPosition(p, position);
        }
    });
}

void PostKey(TPlayContext& c, int key)
{
    std::weak_ptr<TCustomPlayer*> token = c.Settings.Owner;
    PostInMainThread([token, key] {
        if (const auto alive = token.lock()) {
            TCustomPlayer* p = *alive;
            if (p->OnKey) p->OnKey(p, key);
        }
    });
}

// SDL's own events: the window's keys, exposures and size, and its closing. False on quit.
bool TakeSdlEvents(TPlayContext& c)
{
    sdl::SDL_PumpEvents();
    SDL_Event e;
    while (sdl::SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        switch (e.type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && !c.Foreign) {
                c.Link->ScreenWidth.store(e.window.data1);
                c.Link->ScreenHeight.store(e.window.data2);
                PlayerCore::OpenVideoSurface(c);
                PlayerCore::DisplayFrame(c);
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                if (c.Renderer) PlayerCore::DisplayFrame(c);
            }
            break;
        case SDL_KEYDOWN:
            PostKey(c, e.key.keysym.sym);
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

// ---- the play thread's loop ---------------------------------------------------------------------

// Waits for what is due next: the refresh, a request from another thread, a decoded picture, or
// the next look at SDL's events. The loop keeps its own time: SDL's event wait does not wake for
// events pushed while it waits on a window of another program (the host's), so refreshes would
// come only when the wait times out.
void PlayerCore::EventLoop(TPlayContext& c)
{
    // The window comes first, so that the first picture reaches the screen as soon as it is due.
    if (!c.Settings.DisableDisplay && (c.VideoSt || c.AudioSt) && OpenVideoSurface(c) == 0) WarmUpSurface(c);
    c.NextRefresh = NowUs() + 10000;
    int64_t nextSdlLook = 0;
    for (;;) {
        bool quit, relayout, expose, resize;
        int rw, rh;
        {
            std::lock_guard guard(c.LoopLock);
            quit = c.QuitAsked;
            relayout = std::exchange(c.RelayoutAsked, false);
            expose = std::exchange(c.ExposeAsked, false);
            resize = std::exchange(c.ResizeAsked, false);
            rw = c.ResizeWidth;
            rh = c.ResizeHeight;
            c.Woken = false;
        }
        if (quit) break;
        if (resize) {
            c.Link->ScreenWidth.store(rw);
            c.Link->ScreenHeight.store(rh);
            if (c.Window) sdl::SDL_SetWindowSize(c.Window, rw, rh);
            OpenVideoSurface(c);
            DisplayFrame(c);
        }
        if (relayout) {
            OpenVideoSurface(c);
            if (c.VideoSt || c.AudioSt) DisplayFrame(c);
        }
        if (expose && c.Renderer && (c.VideoSt || c.AudioSt)) DisplayFrame(c);
        int64_t now = NowUs();
        if (now >= nextSdlLook) {
            if (!TakeSdlEvents(c)) break;
            nextSdlLook = now + SdlEventPollUs;
        }
        RefreshVideo(c);
        UpdatePosition(c);

        now = NowUs();
        const int64_t until = std::min(c.NextRefresh, nextSdlLook);
        if (until > now) {
            std::unique_lock guard(c.LoopLock);
            c.LoopCond.wait_for(guard, std::chrono::microseconds(until - now), [&] {
                return c.QuitAsked || c.RelayoutAsked || c.ExposeAsked || c.ResizeAsked || c.Woken;
            });
        }
    }
    ClosePlayback(c);
}

// ---- position reports -----------------------------------------------------------------------

void PlayerCore::UpdatePosition(TPlayContext& c)
{
    if (c.IsImage2 || c.Closed.load()) return;
    const int serial = c.SeekSerial.load();
    int64_t position;
    if (c.VideoSt) {
        // Nothing of the file, or of the latest seek, is on screen yet: nothing to tell.
        if (c.ShownSerial.load() != serial) return;
        position = std::llround(VideoClock(c) * 1000000.0) - c.StartTime;
    } else if (c.AudioSt) {
        double clock = 0;
        int heardSerial = -1;
        if (HeardClock(c, clock, heardSerial) == Heard::None || heardSerial != serial) return;
        position = std::llround(clock * 1000000.0) - c.StartTime;
        if (c.AudioDuration > 0 && position >= c.AudioDuration && position < c.Duration) position = c.Duration;
    } else {
        return;
    }
    if (position < 0) position = 0;
    // Positions never go back within one run: a picture shown a little later than the clock
    // had assumed does not take the position back.
    if (c.LastPositionSerial == serial && c.LastPosition != AV_NOPTS_VALUE && position < c.LastPosition)
        position = c.LastPosition;

    // The end: nothing left to read, decode or show.
    const bool videoDone = !c.VideoSt || (c.VideoEnded.load() && [&] {
        std::lock_guard guard(c.SlotLock);
        return c.SlotCount == 0;
    }());
    const bool audioDone = !c.AudioSt || c.AudioIdle.load();
    const bool ended = c.AtEof.load() && QueueCount(c.VideoQueue) == 0 && QueueCount(c.AudioQueue) == 0 &&
                       !c.IsVfwCap && videoDone && audioDone && !c.SeekRequested.load();
    if (ended && c.Duration > 0) position = c.Duration;  // the final position

    c.Link->CurrentPosition.store(position);
    const int64_t last = c.LastPositionSerial == serial ? c.LastPosition : AV_NOPTS_VALUE;
    if (c.Duration > 0 && position >= c.Duration) position = c.Duration;
    const bool finalOne = c.Duration > 0 && position == c.Duration && last != position;
    if (last == AV_NOPTS_VALUE || std::llabs(last - position) > 10000 || finalOne) {
        c.LastPosition = position;
        c.LastPositionSerial = serial;
        PostPosition(c, position);
    }
    if (ended && !c.Link->EndPending.exchange(true)) PostState(c, psEnd);
}

}  // namespace quorlane
