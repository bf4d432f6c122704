// The player component: operations, states, its threads and the play thread's event loop.
#include <cmath>
#include <cstring>
#include <thread>

#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "MainThread.h"
#include "PlayContext.h"

namespace quorlane {

namespace {
constexpr int64_t UnknownPosition = AV_NOPTS_VALUE;
constexpr char NotLoadedText[] = "libav or libsdl not loaded.";
// The player that has a file open: SDL's window, renderer and event queue are the process's, so
// only one player plays at a time.
std::atomic<TCustomPlayer*> playingPlayer{nullptr};
}  // namespace

const char* PlayStateText(TPlayState state)
{
    static const char* const texts[] = {"Play", "Pause", "Resume", "Step", "Stop", "End"};
    const int i = static_cast<int>(state);
    return i >= 0 && i <= psEnd ? texts[i] : "";
}

PlayerSdl& Sdl()
{
    static PlayerSdl state;
    return state;
}

void PushUserEvent(uint32_t type, void* data1, int code)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.user.type = type;
    e.user.code = code;
    e.user.data1 = data1;
    sdl::SDL_PushEvent(&e);
}

// ---- threads --------------------------------------------------------------------------------

// Runs the event loop of one open file, from psPlay to psStop.
class TPlayThread {
public:
    explicit TPlayThread(TCustomPlayer& player) : player_(player)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~TPlayThread()
    {
        if (thread_.joinable()) thread_.join();
    }
    bool Finished() const { return finished_.load(); }
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run();
    TCustomPlayer& player_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// Polls until a thread's condition holds or a bound passes; the main thread waits for it while
// serving the main-thread queue.
class TPollThread {
public:
    // poll() answers true to stop; it runs every 10 ms at most `limit` times.
    TPollThread(std::function<bool(int round)> poll, int limit)
    {
        thread_ = std::thread([this, poll = std::move(poll), limit] {
            for (int round = 0; round < limit; ++round) {
                if (poll(round)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            done_.store(true);
        });
    }
    ~TPollThread()
    {
        if (thread_.joinable()) thread_.join();
    }
    void WaitServing()
    {
        WaitServingMainThread([this] { return done_.load(); });
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Asks the play thread to quit until it has, for about a second at most (longer only while a
// read that nothing can interrupt holds it).
class TStopThread : public TPollThread {
public:
    explicit TStopThread(TPlayThread& play)
        : TPollThread(
              [&play](int round) {
                  if (play.Finished()) return true;
                  if (round % 20 == 0) PushUserEvent(QuitEvent());
                  return false;
              },
              101)
    {
        PushUserEvent(QuitEvent());
    }
};

// Waits until the reader has taken the pending seek before a pause takes effect.
class TPauseThread : public TPollThread {
public:
    explicit TPauseThread(TCustomPlayer& player)
        : TPollThread(
              [&player](int round) {
                  std::lock_guard guard(player.contextLock_);
                  TPlayContext* c = player.playContext_.load();
                  if (!c || !c->SeekRequested.load()) return true;
                  return round > 20 && c->Reading.load() != 0;
              },
              101)
    {
    }
};

// ---- the component ------------------------------------------------------------------------------

TCustomPlayer::TCustomPlayer()
    : lastPosition_(UnknownPosition), alive_(std::make_shared<TCustomPlayer*>(this))
{
}

TCustomPlayer::~TCustomPlayer()
{
    OnFileOpen = nullptr;
    OnHook = nullptr;
    OnPosition = nullptr;
    OnState = nullptr;
    OnKey = nullptr;
    OnPresent = nullptr;
    Stop(true);
    alive_.reset();  // events still queued for this player are dropped
    PlayerCore::ResetHookBuffer(*this);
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

bool TCustomPlayer::IsOpen() const { return playContext_.load() != nullptr; }

bool TCustomPlayer::IsPaused() const
{
    std::lock_guard guard(contextLock_);
    TPlayContext* c = playContext_.load();
    return c && c->Paused.load() != 0;
}

int64_t TCustomPlayer::Duration() const
{
    std::lock_guard guard(contextLock_);
    TPlayContext* c = playContext_.load();
    return c ? c->Duration : -1;
}

void TCustomPlayer::SurfaceSize(int& width, int& height) const
{
    std::lock_guard guard(contextLock_);
    TPlayContext* c = playContext_.load();
    width = c ? c->Width.load() : 0;
    height = c ? c->Height.load() : 0;
}

void PlayerCore::Log(TCustomPlayer& p, TLogLevel level, const std::string& text)
{
    LogMessage(&p, level, text);
}

bool TCustomPlayer::Open(const std::wstring& fileName, uintptr_t window)
{
    if (!AVLibLoaded()) {
        PlayerCore::Log(*this, llError, NotLoadedText);
        lastErrMsg_ = NotLoadedText;
        return false;
    }
    Stop(true);
    if (TCustomPlayer* other = playingPlayer.load(); other && other != this) other->Stop(true);
    lastErrMsg_.clear();

    if (sdl::SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
        lastErrMsg_ = std::string("Could not initialize SDL: ") + sdl::SDL_GetError();
        PlayerCore::Log(*this, llError, lastErrMsg_);
        return false;
    }
    PlayerSdl& state = Sdl();
    if (state.EventBase == 0) {
        const uint32_t base = sdl::SDL_RegisterEvents(5);
        state.EventBase = base == static_cast<uint32_t>(-1) ? static_cast<uint32_t>(SDL_USEREVENT) : base;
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

    window_ = window;
    if (!PlayerCore::OpenPlayback(*this, fileName)) {
        sdl::SDL_Quit();
        window_ = 0;
        return false;
    }
    fileName_ = fileName;
    try {
        probe_.AttachContext(playContext_.load()->FormatContext);
    } catch (const std::exception&) {
        // the probe only describes; playback does not need it
    }
    DoFileOpen();
    PlayerCore::TakeHostSize(*this);
    endPending_.store(false);
    playingPlayer.store(this);
    playThread_ = std::make_unique<TPlayThread>(*this);
    return true;
}

void TCustomPlayer::DoFileOpen()
{
    PlayerCore::ResetHookBuffer(*this);
    TPlayContext* c = playContext_.load();
    if (OnFileOpen) {
        int frameWidth = -1, frameHeight = -1;
        if (c->VideoDec && c->VideoDec->width > 0) {
            frameWidth = c->VideoDec->width;
            frameHeight = c->VideoDec->height;
        }
        int w = screenWidth_.load(), h = screenHeight_.load();
        OnFileOpen(this, c->IsImage2 ? 0 : c->Duration, frameWidth, frameHeight, w, h);
        screenWidth_.store(w);
        screenHeight_.store(h);
    }
}

void TPlayThread::Run()
{
    TCustomPlayer& p = player_;
    p.PostState(psPlay);
    PlayerCore::EventLoop(p);
    try {
        p.probe_.AttachContext(nullptr);
    } catch (const std::exception&) {
    }
    p.PostState(psStop);
    finished_.store(true);
}

void TCustomPlayer::Stop(bool WaitForEnd)
{
    if (!playThread_) return;
    PushUserEvent(QuitEvent());
    if (!WaitForEnd) return;
    {
        TStopThread stopper(*playThread_);
        stopper.WaitServing();
    }
    // Closing never waits on anything unbounded (every read is interruptible), so the play
    // thread ends; keep serving the main thread while it does.
    WaitServingMainThread([this] { return playThread_->Finished(); });
    playThread_->Join();
    playThread_.reset();
    TCustomPlayer* self = this;
    playingPlayer.compare_exchange_strong(self, nullptr);
    if (IsMainThread()) ProcessMainThreadCalls();
    fileName_.clear();
    window_ = 0;
}

void PlayerCore::FlipPause(TCustomPlayer& p)
{
    TPlayContext* c = p.playContext_.load();
    if (!c) return;
    if (!c->Paused.load()) {
        TPauseThread waiter(p);
        waiter.WaitServing();
    }
    std::lock_guard guard(p.contextLock_);
    c = p.playContext_.load();
    if (!c) return;
    c->Paused.store(c->Paused.load() ? 0 : 1);
    FlipPauseClocks(*c);
}

void TCustomPlayer::Pause()
{
    if (!IsOpen() || IsPaused()) return;
    PlayerCore::FlipPause(*this);
    DoState(psPause);
}

void TCustomPlayer::Resume()
{
    if (!IsPaused()) return;
    PlayerCore::FlipPause(*this);
    DoState(psResume);
}

void TCustomPlayer::TogglePause()
{
    if (!IsOpen()) return;
    PlayerCore::FlipPause(*this);
    DoState(IsPaused() ? psPause : psResume);
}

void TCustomPlayer::Seek(int64_t position)
{
    std::lock_guard guard(contextLock_);
    TPlayContext* c = playContext_.load();
    if (!c) return;
    if (c->Duration > 0 && position > c->Duration) position = c->Duration;
    if (position < 0) position = 0;
    position += c->StartTime;
    endPending_.store(false);
    PlayerCore::RequestSeek(*c, position, 0);
}

void TCustomPlayer::SetAspectRatio(float value)
{
    if (aspectRatio_.exchange(value) == value) return;
    if (IsOpen()) PushUserEvent(RelayoutEvent());
}

void TCustomPlayer::SetAudioVolume(TAudioVolume value)
{
    if (value < 0) value = 0;
    if (value > AudioVolumeMax) value = AudioVolumeMax;
    audioVolume_.store(value);
}

void TCustomPlayer::HostResized(int width, int height)
{
    if (IsOpen() && width > 0 && height > 0) PushUserEvent(ResizeEvent(), nullptr, (width << 16) | (height & 0xFFFF));
}

void TCustomPlayer::HostExposed()
{
    if (IsOpen()) PushUserEvent(RelayoutEvent(), nullptr, 1);
}

void TCustomPlayer::DoState(TPlayState state)
{
    if (OnState) OnState(this, state);
}

void TCustomPlayer::PostState(TPlayState state)
{
    std::weak_ptr<TCustomPlayer*> token = alive_;
    PostInMainThread([token, state] {
        if (auto alive = token.lock()) {
            TCustomPlayer* p = *alive;
            if (state == psEnd) {
                if (!p->endPending_.exchange(false)) return;  // a seek or stop came between
            }
            p->DoState(state);
        }
    });
}

void TCustomPlayer::PostPosition(int64_t position)
{
    std::weak_ptr<TCustomPlayer*> token = alive_;
    PostInMainThread([token, position] {
        if (auto alive = token.lock()) {
            TCustomPlayer* p = *alive;
            if (p->OnPosition) p->OnPosition(p, position);
        }
    });
}

void TCustomPlayer::PostKey(int key)
{
    std::weak_ptr<TCustomPlayer*> token = alive_;
    PostInMainThread([token, key] {
        if (auto alive = token.lock()) {
            TCustomPlayer* p = *alive;
            if (p->OnKey) p->OnKey(p, key);
        }
    });
}

// ---- the play thread ----------------------------------------------------------------------------

void PlayerCore::EventLoop(TCustomPlayer& p)
{
    for (;;) {
        SDL_Event e;
        if (!sdl::SDL_WaitEventTimeout(&e, 100)) {
            if (!p.playContext_.load()) break;
            continue;
        }
        TPlayContext* c = p.playContext_.load();
        if (!c) break;
        const uint32_t type = e.type;
        if (type == SDL_QUIT || type == QuitEvent()) {
            ClosePlayback(p);
            break;
        }
        if (type == RefreshEvent()) {
            RefreshVideo(p, *c);
        } else if (type == RelayoutEvent()) {
            if (e.user.code == 0 || !Sdl().Renderer) OpenVideoSurface(p, *c);
            if (c->VideoSt || c->AudioSt) DisplayFrame(p, *c);
        } else if (type == ResizeEvent()) {
            const int w = (e.user.code >> 16) & 0xFFFF, h = e.user.code & 0xFFFF;
            p.screenWidth_.store(w);
            p.screenHeight_.store(h);
            if (Sdl().Window) sdl::SDL_SetWindowSize(static_cast<SDL_Window*>(Sdl().Window), w, h);
            OpenVideoSurface(p, *c);
            DisplayFrame(p, *c);
        } else if (type == SDL_WINDOWEVENT) {
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && !Sdl().Foreign) {
                p.screenWidth_.store(e.window.data1);
                p.screenHeight_.store(e.window.data2);
                OpenVideoSurface(p, *c);
                DisplayFrame(p, *c);
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                if (Sdl().Renderer) DisplayFrame(p, *c);
            }
        } else if (type == SDL_KEYDOWN) {
            p.PostKey(e.key.keysym.sym);
        }
    }
}

// ---- position reports -----------------------------------------------------------------------

void PlayerCore::UpdatePosition(TCustomPlayer& p, TPlayContext& c)
{
    if (c.IsImage2) return;
    int64_t position;
    if (c.VideoSt) {
        position = std::llround(VideoClock(c) * 1000000.0) - c.StartTime;
    } else if (c.AudioSt) {
        position = std::llround(AudioClock(c) * 1000000.0) - c.StartTime;
        if (c.AudioDuration > 0 && position >= c.AudioDuration && position < c.Duration) position = c.Duration;
    } else {
        return;
    }
    if (position < 0) position = 0;

    // The end: nothing left to read, decode or show.
    const bool videoDone = !c.VideoSt || (c.VideoEnded.load() && [&] {
        std::lock_guard guard(c.SlotLock);
        return c.SlotCount == 0;
    }());
    const bool audioDone = !c.AudioSt || c.AudioIdle.load();
    const bool ended = c.AtEof.load() && QueueCount(c.VideoQueue) == 0 && QueueCount(c.AudioQueue) == 0 &&
                       !c.IsVfwCap && videoDone && audioDone && !c.SeekRequested.load();
    if (ended && c.Duration > 0) position = c.Duration;  // the final position

    p.currentPosition_.store(position);
    if (c.Duration > 0 && position >= c.Duration) {
        position = c.Duration;
        if (p.lastPosition_ != c.Duration) p.lastPosition_ = 0;
    }
    if (p.lastPosition_ == UnknownPosition || std::llabs(p.lastPosition_ - position) > 10000) {
        p.lastPosition_ = position;
        p.PostPosition(position);
    }
    if (ended && !p.endPending_.exchange(true)) p.PostState(psEnd);
}

}  // namespace quorlane
