// The player: plays one media file at a time into a host window (or a window of its own), with
// sound, seeking, pause and position reports. Toolkit-free: SDL2 and the media libraries are
// bound at run time.
//
// Threads: the caller's (operations), a play thread (refresh, display: every renderer and
// texture call, and SDL's window events), a read thread, a video and a subtitle decoding thread,
// SDL's audio thread.
//
// Event delivery: OnFileOpen runs inside Open on the calling (main) thread. OnPosition and the
// play thread's states (psPlay, psEnd, psStop) are posted to the engine's main-thread call queue
// in the order they happen, so a host receives them on its GUI thread when it pumps the queue
// (ProcessMainThreadCalls; Qt's waker does it, the CLI and tests pump themselves). psPause and
// psResume come on the thread that calls Pause/Resume/TogglePause. OnKey is posted like
// OnPosition. psEnd comes again while the file stays open at its end; a handler may call Stop
// (also from psEnd). Positions and states still queued when the player is destroyed are dropped.
// Positions never go back, except after a seek. The sound leads: a picture is shown when its sound
// is heard (the first one too), and pictures that come too late for it are dropped.
//
// OnHook (video decoding thread, with the bitmap's canvas locked: do not lock it again) and
// OnPresent (play thread) are taken when a file opens: set them before Open. They are called
// until Stop returns, so whatever they capture must live until then; changing or clearing the
// fields while a file plays has no effect on it.
//
// Hosting: pass the native X11 window id of a panel that Qt does not paint (WA_NativeWindow,
// WA_PaintOnScreen); forward its resizes with HostResized and its repaints with HostExposed.
// With window id 0 the player opens a window of its own (or, under SDL's dummy driver, none to
// see). Seeking is exact: the first picture shown after Seek is the one at or after the position,
// also while paused; no picture from before the position is shown after Seek returns.
//
// Only one player has a file open at a time in a process: opening a file in one stops another.
// SDL's signal handlers are switched off: the host's signals stay the host's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AVProbe.h"
#include "Bitmap.h"

namespace quorlane {

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };

// "Play", "Pause", "Resume", "Step", "Stop", "End" in the states' order.
const char* PlayStateText(TPlayState state);

// 0..128 mixes at that volume (128 full level); up to 192 boosts by volume/128, clipped.
using TAudioVolume = int;
inline constexpr TAudioVolume AudioVolumeFull = 128;
inline constexpr TAudioVolume AudioVolumeMax = 192;

// Seek-flag bits (the libraries' seek flags).
inline constexpr int SeekFlagBackward = 1;
inline constexpr int SeekFlagByte = 2;
inline constexpr int SeekFlagAny = 4;
inline constexpr int SeekFlagFrame = 8;

class TCustomPlayer;

// ADuration µs (-1 unknown, 0 image sequence); frame size -1/-1 without video; the two last
// arguments are ScreenWidth/ScreenHeight themselves: a handler may choose the surface size.
using TFileOpenEvent = std::function<void(TCustomPlayer* Sender, int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
// The picture as a 24-bit bitmap (painting on it changes what is shown); APTS µs from the start.
using THookEvent = std::function<void(TCustomPlayer* Sender, TBitmap* ABitmap, int64_t APTS)>;
// APTS µs from the file start.
using TPositionEvent = std::function<void(TCustomPlayer* Sender, int64_t APTS)>;
using TStateEvent = std::function<void(TCustomPlayer* Sender, TPlayState AState)>;
// The play thread is about to present a picture: APTS µs from the file start (-1: the waveform).
// Taken at Open, like OnHook.
using TPresentEvent = std::function<void(TCustomPlayer* Sender, int64_t APTS)>;
// A key pressed in the player's window: SDL's key code (' ', 'q', SDLK_LEFT...).
using TKeyEvent = std::function<void(TCustomPlayer* Sender, int AKey)>;

struct TPlayContext;
struct TPlayerLink;
struct PlayerCore;
class TPlayThread;

class TCustomPlayer {
public:
    TCustomPlayer();
    TCustomPlayer(const TCustomPlayer&) = delete;
    TCustomPlayer& operator=(const TCustomPlayer&) = delete;
    // Clears the events, stops with waiting (within the bound of Stop).
    virtual ~TCustomPlayer();

    std::string About;  // stored, no behaviour
    static const std::string& Version();  // "1.3"

    TFileOpenEvent OnFileOpen;
    THookEvent OnHook;
    TPositionEvent OnPosition;
    TStateEvent OnState;
    // Posted like OnPosition.
    TKeyEvent OnKey;
    // On the play thread, synchronously, just before each SDL_RenderPresent: for measuring when
    // pictures reach the screen. Keep it short. Taken at Open.
    TPresentEvent OnPresent;

    // The player's library set (PlayerLibraries) is loaded.
    bool AVLibLoaded() const;
    // Loads the player's libraries from a folder; false with LastErrMsg.
    bool LoadAVLib(const std::wstring& libraryFolder);

    // Opens and starts playing; window is the host's native (X11) window id, 0 for a window of
    // the player's own. start: µs from the file's start where playback begins (clamped to the
    // duration); nothing before it is shown or heard. On the main thread. False with LastErrMsg,
    // nothing left open.
    bool Open(const std::wstring& fileName, uintptr_t window = 0, int64_t start = 0);
    // Ends playback; with WaitForEnd returns once everything is closed, or after about a second
    // (a fifth of that while the reader is stuck in a read that nothing interrupts): such a
    // playback is left to end on its own, with no further events, and psStop comes at once.
    void Stop(bool WaitForEnd = true);
    void Pause();
    void Resume();
    void TogglePause();
    // µs from the file start; clamped to the duration. Shows the first picture at or after the
    // position. The last position asked for always wins.
    void Seek(int64_t position);

    // The host's window changed size: the surface follows (forwarded to the play thread).
    void HostResized(int width, int height);
    // The host's window needs repainting.
    void HostExposed();

    bool IsOpen() const;
    // A playback that a stop gave up waiting for has not ended yet: its threads still run (a
    // program that ends now should end at once, without running its exit handlers under them).
    bool StillClosing() const;
    bool IsPaused() const;
    const std::string& LastErrMsg() const { return lastErrMsg_; }
    int64_t CurrentPosition() const;
    // µs; -1 unknown or nothing open.
    int64_t Duration() const;
    const std::wstring& FileName() const { return fileName_; }
    // The drawing surface's size in pixels (0 × 0 before the first picture or when nothing is open).
    void SurfaceSize(int& width, int& height) const;
    uintptr_t Window() const { return window_; }

protected:
    // Settings (published by TFFPlayer).
    float GetAspectRatio() const;
    void SetAspectRatio(float value);
    TAudioVolume GetAudioVolume() const;
    void SetAudioVolume(TAudioVolume value);
    bool GetMute() const;
    void SetMute(bool value);
    int GetScreenWidth() const;
    void SetScreenWidth(int value);
    int GetScreenHeight() const;
    void SetScreenHeight(int value);
    bool disableAudio_ = false;
    bool disableVideo_ = false;
    bool disableDisplay_ = false;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    bool hook_ = false;
    int seekFlags_ = SeekFlagAny;

    void DoState(TPlayState state);  // on the calling thread
    void DoFileOpen(TPlayContext& c);

private:
    friend struct PlayerCore;

    // Flips the pause state: 1 now paused, 0 playing, -1 nothing open (any more).
    int FlipPause();
    // The open file's context, nullptr when nothing is open or it has closed.
    TPlayContext* OpenContext() const;
    // A stop that gave up: the playback ends on its own, its events no longer reach this player.
    void Abandon();

    // Settings and reports shared with the files this player plays (they may outlive it).
    const std::shared_ptr<TPlayerLink> link_;
    // The open file: its context and play thread. Shared with the play thread, which keeps it
    // alive until it has closed the file, however long that takes.
    std::shared_ptr<TPlayThread> playThread_;
    std::weak_ptr<TPlayThread> abandoned_;  // the last playback left to end on its own
    TAVProbe probe_;
    std::wstring fileName_;
    int screenInfoWidth_ = 0, screenInfoHeight_ = 0;  // the display's size at the last Open
    uintptr_t window_ = 0;
    std::string lastErrMsg_;
    // Posted events hold this token; it dies with the player (or with a playback left to end on
    // its own), so late ones are dropped.
    std::shared_ptr<TCustomPlayer*> alive_;
};

class TFFPlayer : public TCustomPlayer {
public:
    TFFPlayer() = default;

    // > 0 display aspect; 0 from the stream; < 0 fill the whole surface. Relays out while playing.
    float AspectRatio() const { return GetAspectRatio(); }
    void SetAspectRatio(float value) { TCustomPlayer::SetAspectRatio(value); }
    TAudioVolume AudioVolume() const { return GetAudioVolume(); }
    void SetAudioVolume(TAudioVolume value) { TCustomPlayer::SetAudioVolume(value); }
    bool Mute() const { return GetMute(); }
    void SetMute(bool value) { TCustomPlayer::SetMute(value); }
    bool DisableAudio() const { return disableAudio_; }
    void SetDisableAudio(bool value) { disableAudio_ = value; }
    bool DisableVideo() const { return disableVideo_; }
    void SetDisableVideo(bool value) { disableVideo_ = value; }
    bool DisableDisplay() const { return disableDisplay_; }
    void SetDisableDisplay(bool value) { disableDisplay_ = value; }
    int FrameWidth() const { return frameWidth_; }
    void SetFrameWidth(int value) { frameWidth_ = value; }
    int FrameHeight() const { return frameHeight_; }
    void SetFrameHeight(int value) { frameHeight_ = value; }
    bool Hook() const { return hook_; }
    void SetHook(bool value) { hook_ = value; }
    // The surface size; 0 takes the host window's size at Open; resizes write it.
    int ScreenWidth() const { return GetScreenWidth(); }
    void SetScreenWidth(int value) { TCustomPlayer::SetScreenWidth(value); }
    int ScreenHeight() const { return GetScreenHeight(); }
    void SetScreenHeight(int value) { TCustomPlayer::SetScreenHeight(value); }
    // The seek-flag word: bits 1 backward, 2 byte, 4 any, 8 frame; starts as 4.
    int SeekFlags() const { return seekFlags_; }
    void SetSeekFlags(int value) { seekFlags_ = value; }
    bool SeekBackware() const { return (seekFlags_ & SeekFlagBackward) != 0; }
    void SetSeekBackware(bool v) { SetBit(SeekFlagBackward, v); }
    bool SeekByByte() const { return (seekFlags_ & SeekFlagByte) != 0; }
    void SetSeekByByte(bool v) { SetBit(SeekFlagByte, v); }
    bool SeekToAny() const { return (seekFlags_ & SeekFlagAny) != 0; }
    void SetSeekToAny(bool v) { SetBit(SeekFlagAny, v); }
    bool SeekByFrame() const { return (seekFlags_ & SeekFlagFrame) != 0; }
    void SetSeekByFrame(bool v) { SetBit(SeekFlagFrame, v); }

private:
    void SetBit(int bit, bool on) { seekFlags_ = on ? (seekFlags_ | bit) : (seekFlags_ & ~bit); }
};

}  // namespace quorlane
