// The player's internals: the per-file play context and the functions of each stage (reading,
// audio, video, the play thread's loop). Not part of the player's face.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EntryPoints.h"
#include "FFPlay.h"
#include "FFmpegLogger.h"
#include "Check.h"
#include "LibraryPtr.h"

namespace quorlane {

// ---- packet queues ----------------------------------------------------------------------------

// What a queue node carries: a packet, a flush marker (after a seek: the consumer flushes its
// decoder), a drain marker (end of input: the consumer asks the decoder for its delayed output)
// or a renumber marker (a seek failed: what follows belongs to it, from where playback was).
enum class NodeKind { Packet, Flush, Drain, Renumber };

struct TPacketNode {
    AVPacket* Packet = nullptr;  // owned; nullptr for markers
    NodeKind Kind = NodeKind::Packet;
    double Target = -1;  // flush marker of a seek: the first time (seconds) to show
    int Serial = 0;      // flush marker: the seek it belongs to
    TPacketNode* Next = nullptr;
};

struct TPacketQueue {
    TPacketNode* First = nullptr;
    TPacketNode* Last = nullptr;
    int Count = 0;
    int Size = 0;  // payload bytes plus the nodes' own size
    std::atomic<int> Abort{0};
    std::mutex Mutex;
    std::condition_variable Cond;
};

void QueueInit(TPacketQueue& q);
// Takes the packet's reference (the packet is left blank). 0, or -1 when no node can be made.
int QueuePut(TPacketQueue& q, AVPacket* packet);
int QueuePutMarker(TPacketQueue& q, NodeKind kind, double target = -1, int serial = 0);
// 1 with a node (packet moved into `packet` for NodeKind::Packet), 0 when empty and not
// blocking, -1 once aborted.
int QueueGet(TPacketQueue& q, AVPacket* packet, NodeKind* kind, bool block, double* target = nullptr,
             int* serial = nullptr);
void QueueFlush(TPacketQueue& q);
void QueueAbort(TPacketQueue& q);
void QueueEnd(TPacketQueue& q);
int QueueSize(TPacketQueue& q);
int QueueCount(TPacketQueue& q);

// Queue limits of the read loop (bytes).
inline constexpr int AudioQueueLimit = 327680;
inline constexpr int VideoQueueLimit = 1310720;
inline constexpr int SubtitleQueueLimit = 81920;

// ---- what a player shares with the files it plays -----------------------------------------------

// The settings a playback reads while it plays and what it reports back. A playback holds it
// too, so one that outlives a stop that gave up waiting for it (a read nothing interrupts)
// never reaches into a player that is gone.
struct TPlayerLink {
    explicit TPlayerLink(const void* logSource) : LogSource(logSource) {}
    const void* const LogSource;  // the player, only as the log's source
    std::atomic<float> AspectRatio{0.0f};
    std::atomic<int> AudioVolume{AudioVolumeFull};
    std::atomic<bool> Mute{false};
    std::atomic<int> ScreenWidth{0}, ScreenHeight{0};
    std::atomic<int64_t> CurrentPosition{-1};
    std::atomic<bool> EndPending{false};  // a posted psEnd has not run yet
};

// The player's settings and thread-side events as they were when the file was opened.
struct TOpenSettings {
    bool DisableAudio = false, DisableVideo = false, DisableDisplay = false;
    int FrameWidth = 0, FrameHeight = 0;
    uintptr_t Window = 0;
    bool Hook = false;
    THookEvent OnHook;
    TPresentEvent OnPresent;
    int64_t Start = 0;  // µs from the file's start: where playback begins
    int SeekFlags = 0;
    // Posted events reach the player only while it holds this token.
    std::weak_ptr<TCustomPlayer*> Owner;
    TCustomPlayer* Sender = nullptr;  // handed to OnHook and OnPresent, never used here
};

// ---- the play context ---------------------------------------------------------------------------

inline constexpr int WaveRingSize = 131072;
inline constexpr int SubtitleSlots = 4;

struct TSubtitleEntry {
    AVSubtitle Sub{};
    double Pts = 0;
    bool Used = false;
};

// A stretch of what the sound device was handed: sound from Pts on, or silence (Pts < 0).
// A stretch of what the sound device was handed: sound from Pts on, or silence while the clock
// stands at Pts (-1: no sound has come yet).
struct TSoundSpan {
    int64_t Offset = 0;  // bytes from the device's start
    int Bytes = 0;
    double Pts = -1;
    bool Sound = false;
    int Serial = 0;  // the seek the sound belongs to
};

struct THookBuffer;

struct TPlayContext {
    TPlayContext(std::shared_ptr<TPlayerLink> link, TOpenSettings settings);
    ~TPlayContext();
    TPlayContext(const TPlayContext&) = delete;
    TPlayContext& operator=(const TPlayContext&) = delete;

    const std::shared_ptr<TPlayerLink> Link;
    const TOpenSettings Settings;
    std::string OpenError;  // why the open failed; read once OpenStatus is below 0
    // Set when a stop gave up waiting: no new OnHook or OnPresent call starts.
    std::atomic<bool> CallbacksOff{false};

    // 0 opening, 1 playable, -1 failed and cleaning up, -2 failed and finished.
    std::atomic<int> OpenStatus{0};
    std::thread ReadThread, VideoThread, SubtitleThread;
    std::atomic<int> Abort{0};
    std::atomic<int> Paused{0};
    int LastPaused = 0;

    // The seek request: the last one asked for replaces a pending one. Every request takes the
    // next serial; pictures and positions of an older serial are never shown or reported.
    std::mutex SeekLock;
    std::atomic<int> SeekRequested{0};
    std::atomic<int> SeekSerial{0};
    int64_t SeekPosition = 0;  // µs, absolute (the file's start time included)
    int64_t SeekRelative = 0;
    int SeekFlags = 0;
    int SeekRequestSerial = 0;
    // A seek while paused still shows its picture: the reader asks the video thread for one
    // (StepPending), the video thread marks that picture for the refresh (ShowOneWhilePaused).
    std::atomic<bool> StepPending{false};
    std::atomic<bool> ShowOneWhilePaused{false};

    std::atomic<int> Reading{0};
    std::atomic<bool> AtEof{false};  // the reader has met the end of the input
    bool EofLogged = false;
    bool IsImage2 = false;
    bool IsVfwCap = false;
    int64_t StartTime = 0;     // µs, 0 unknown
    int64_t Duration = -1;     // µs, -1 unknown
    int64_t AudioDuration = -1;

    AVFormatContext* FormatContext = nullptr;
    int AudioStream = -1, VideoStream = -1, SubtitleStream = -1;
    AVStream* AudioSt = nullptr;
    AVStream* VideoSt = nullptr;
    AVStream* SubtitleSt = nullptr;
    CodecContextPtr AudioDec, VideoDec, SubtitleDec;
    TPacketQueue AudioQueue, VideoQueue, SubtitleQueue;
    std::atomic<bool> VideoEnded{false};  // the video decoder gave its last picture

    // ---- audio (SDL's audio thread) ----
    std::atomic<uint32_t> AudioDevice{0};
    SwrPtr Converter;
    FramePtr AudioFrame;
    PacketPtr AudioPacket;
    bool AudioPacketPending = false;  // a packet is sent and frames may follow
    bool AudioDrained = false;
    double AudioTarget = -1;  // samples before it (seconds) are dropped after a seek
    int AudioSerial = 0;      // the seek the decoded sound belongs to
    bool OutSilence = false;
    std::vector<uint8_t> OutBuffer;
    int OutSize = 0, OutIndex = 0;
    int SourceFormat = -1, SourceRate = 0, SourceChannels = 0;
    int SampleRate = 0, Channels = 0;  // of the device (packed s16)
    int DeviceBufferBytes = 0;
    double AudioClockValue = 0;  // end of the decoded data, seconds
    std::atomic<int64_t> AudioCallbackTime{0};  // µs (av_gettime), the last callback
    // Which sample is heard, told from what the device was handed (under AudioClockLock): the
    // bytes from HeardOffset on play from HeardTime, in real time, up to HeardLimit.
    std::mutex AudioClockLock;
    std::vector<TSoundSpan> Spans;  // the latest stretches handed over, oldest first
    int64_t HandedBytes = 0;
    int64_t WrittenBytes = 0;  // with a block-writing device: the bytes it has written
    int64_t HeardOffset = 0, HeardLimit = 0;
    int64_t HeardTime = 0;      // µs, av_gettime_relative; 0 before the device took anything
    int LatencyBytes = 0;       // held after the callback: the device plays them first
    int BlockBytes = 0;         // a device that writes through a buffered stream of this size (SDL's disk driver)
    bool StreamStarted = false;
    int64_t StreamFill = 0;     // bytes waiting in that stream's buffer
    std::atomic<bool> AudioIdle{true};  // the last callback had no sound left to give
    std::atomic<int> OutPending{0};     // bytes of sound decoded but not handed over yet
    // The device starts once the first picture is decoded; that picture is shown when its sound is
    // heard (at once without sound; after FirstPictureWait when no sound comes). Play thread, or
    // the reader before the play thread starts.
    bool AudioStarted = false;
    int64_t AudioStartedTime = 0;  // µs
    int64_t OpenedTime = 0;  // µs, av_gettime_relative when the file was opened

    // ---- video ----
    std::mutex SlotLock;
    std::condition_variable SlotCond;
    FramePtr SlotFrame;  // the waiting picture (YUV420P), at the drawing size, subtitles blended in
    double SlotPts = 0;
    int SlotSerial = 0;  // the seek the waiting picture belongs to
    int SlotSourceWidth = 0, SlotSourceHeight = 0;  // its size as decoded
    FramePtr WorkFrame;  // video thread: the decoded picture made YUV420P (hook, subtitles) before scaling
    int SlotCount = 0;
    bool SlotFresh = false;  // not uploaded yet
    bool ShowingSlot = false;  // play thread: the refresh is showing the waiting picture
    SwsContext* Scaler = nullptr;         // video thread: to YUV420P at the decoded size
    SwsContext* DisplayScaler = nullptr;  // video thread: to the drawing size
    int VideoSerial = 0;                  // video thread: the seek its pictures belong to
    std::unique_ptr<THookBuffer> HookBuffer;  // video thread
    double NextPts = 0;
    double LastFramePts = 0;
    std::atomic<double> LastDelay{0.04};
    std::atomic<double> FrameTimer{0};
    std::atomic<double> ShownPts{0};
    std::atomic<int64_t> ShownPtsTime{0};
    std::atomic<int> ShownSerial{-1};  // the seek the picture on screen belongs to; -1 none yet
    int Rotation = 0;
    // play thread only (the window may be taken over on the opening thread before it starts)
    SDL_Window* Window = nullptr;
    SDL_Renderer* Renderer = nullptr;
    bool Foreign = false;  // the host's window
    void* Texture = nullptr;  // SDL_Texture
    int TextureWidth = 0, TextureHeight = 0;
    int PictureWidth = 0, PictureHeight = 0;  // the uploaded picture's size as decoded
    bool HaveShown = false;
    int64_t ShownTime = 0;  // µs, when the last picture was shown
    int64_t Dropped = 0;    // pictures dropped because they came too late for their sound
    int64_t NextRefresh = 0;  // µs, av_gettime_relative
    int RunWaitSerial = -1;  // the run whose first picture waits for its sound, since RunWaitSince (µs)
    int64_t RunWaitSince = 0;
    int64_t LastPosition = AV_NOPTS_VALUE;  // the last position reported
    int LastPositionSerial = -1;

    // ---- the play thread's wake-ups (other threads ask, the play thread acts) ----
    std::mutex LoopLock;
    std::condition_variable LoopCond;
    bool QuitAsked = false, RelayoutAsked = false, ExposeAsked = false, ResizeAsked = false, Woken = false;
    int ResizeWidth = 0, ResizeHeight = 0;
    std::atomic<bool> SurfaceReleased{false};  // closing has let go of SDL's window and sound
    std::atomic<bool> Closed{false};

    // ---- subtitles ----
    std::mutex SubLock;
    std::condition_variable SubCond;
    TSubtitleEntry SubQueue[SubtitleSlots];
    int SubRead = 0, SubWrite = 0, SubCount = 0;
    bool SubtitleChanged = false;

    // ---- waveform ----
    bool WaveformOn = false;
    std::mutex WaveLock;
    std::vector<int16_t> Ring = std::vector<int16_t>(WaveRingSize);
    int RingWrite = 0;
    int LastStart = 0;

    // ---- drawing area ----
    // Written by the play thread; the video thread scales the pictures to fit it.
    std::atomic<int> Width{0}, Height{0};
    int Left = 0, Top = 0;
    std::wstring FileName;
    std::string LibraryName;

    // Wakes the play thread (a request, or a picture it waits for).
    template <typename Ask>
    void AskPlayThread(Ask ask)
    {
        {
            std::lock_guard guard(LoopLock);
            ask();
        }
        LoopCond.notify_all();
    }
};

// The picture hook's bitmap and converters (one per playback).
struct THookBuffer {
    THookBuffer() = default;
    THookBuffer(const THookBuffer&) = delete;
    THookBuffer& operator=(const THookBuffer&) = delete;
    ~THookBuffer()
    {
        if (ToRGB) ff::sws_freeContext(ToRGB);
        if (FromRGB) ff::sws_freeContext(FromRGB);
    }
    TBitmap Bitmap;
    SwsContext* ToRGB = nullptr;
    SwsContext* FromRGB = nullptr;
};

// Layout of a picture of aspect `a` (width over height, as displayed) inside w × h: even sizes,
// centred. Exposed for tests.
struct PictureRect {
    int x, y, w, h;
};

// How long the first picture waits for its sound before it is shown without it (seconds).
inline constexpr double FirstPictureWait = 1.0;
// How often the play thread looks at SDL's own events (the window's keys, exposures, closing).
inline constexpr int64_t SdlEventPollUs = 10000;

// ---- the stages ------------------------------------------------------------------------------

struct PlayerCore {
    // reading (FFPlayRead.cpp)
    static bool OpenPlayback(TPlayContext& c);
    static void ClosePlayback(TPlayContext& c);
    static void RequestSeek(TPlayContext& c, int64_t position, int64_t relative, int flags);
    static void ReadThread(TPlayContext* c);
    static int OpenDecoder(TPlayContext& c, int index);
    static void CloseDecoder(TPlayContext& c, int index);
    static void CloseAudioDevice(TPlayContext& c);

    // audio (FFPlayAudio.cpp)
    static bool OpenAudioDevice(TPlayContext& c);
    static void AudioFill(void* userdata, uint8_t* stream, int len);
    static int DecodeAudioFrame(TPlayContext& c);
    static double AudioClock(TPlayContext& c);
    // The media time of the sound heard now and the seek it belongs to: Sounding, or Silent
    // (standing where the sound stopped), or None while none of the sound has been heard yet
    // (the clock then tells when it will be).
    enum class Heard { None, Silent, Sounding };
    static Heard HeardClock(TPlayContext& c, double& clock, int& serial);
    static double VideoClock(TPlayContext& c);
    static double MasterClock(TPlayContext& c);
    static void FlipPauseClocks(TPlayContext& c);
    static void StartAudio(TPlayContext& c);

    // video (FFPlayVideo.cpp)
    static void VideoThread(TPlayContext* c);
    static int EnqueuePicture(TPlayContext& c, AVFrame* frame, double pts);
    static bool HookPicture(TPlayContext& c, AVFrame* frame, double pts, AVFrame* out);
    static void SubtitleThread(TPlayContext* c);
    static void StartRefreshTimer(TPlayContext& c, int delayMs);
    static void RefreshVideo(TPlayContext& c);
    // Seconds until a picture is due (0 or less: now); byAudio tells whether the sound said so.
    static double PictureWait(TPlayContext& c, double pts, bool* byAudio = nullptr);
    static int OpenVideoSurface(TPlayContext& c);
    // Draws once, black, the way pictures will be drawn: the renderer's first drawing of a
    // picture costs far more than the next (shaders, buffers), and must not hold up the first.
    static void WarmUpSurface(TPlayContext& c);
    static void CloseVideoSurface(TPlayContext& c);
    // With a host window and no surface size chosen: the host window's size (opening thread).
    static void TakeHostSize(TPlayContext& c);
    static void DisplayFrame(TPlayContext& c);
    // Where a picture of the given decoded size goes in the drawing area (as displayed, before
    // turning), following AspectRatio, the sample aspect and the rotation.
    static PictureRect PictureArea(TPlayContext& c, int pictureWidth, int pictureHeight);
    static void DisplayPicture(TPlayContext& c);
    static void DisplayWaveform(TPlayContext& c);
    static void FreeVideo(TPlayContext& c);

    // the play thread (FFPlay.cpp)
    static void EventLoop(TPlayContext& c);
    static void UpdatePosition(TPlayContext& c);
    static void PostState(TPlayContext& c, TPlayState state);
    static void Log(TPlayContext& c, TLogLevel level, const std::string& text);
};

PictureRect LayoutPicture(double aspect, int areaWidth, int areaHeight);

// Mixes s16 samples into `out` at a volume of 0..192 (128 = unchanged), clipping. Exposed for tests.
void MixS16(int16_t* out, const int16_t* in, int samples, int volume);

// The device buffer for a sample rate, in sample frames: the power of two nearest 20 ms.
int DeviceBufferFrames(int sampleRate);

// The drawn but not yet presented surface as RGB24 rows; only inside OnPresent (play thread).
bool ReadRenderedPixels(std::vector<uint8_t>& rgb, int& width, int& height);

}  // namespace quorlane
