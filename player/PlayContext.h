// The player's internals: the per-file play context and the functions of each stage (reading,
// audio, video, the component's event loop). Not part of the player's face.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
// decoder) or a drain marker (end of input: the consumer asks the decoder for its delayed output).
enum class NodeKind { Packet, Flush, Drain };

struct TPacketNode {
    AVPacket* Packet = nullptr;  // owned; nullptr for markers
    NodeKind Kind = NodeKind::Packet;
    double Target = -1;  // flush marker of a seek: the first time (seconds) to show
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
int QueuePutMarker(TPacketQueue& q, NodeKind kind, double target = -1);
// 1 with a node (packet moved into `packet` for NodeKind::Packet), 0 when empty and not
// blocking, -1 once aborted.
int QueueGet(TPacketQueue& q, AVPacket* packet, NodeKind* kind, bool block, double* target = nullptr);
void QueueFlush(TPacketQueue& q);
void QueueAbort(TPacketQueue& q);
void QueueEnd(TPacketQueue& q);
int QueueSize(TPacketQueue& q);
int QueueCount(TPacketQueue& q);

// Queue limits of the read loop (bytes).
inline constexpr int AudioQueueLimit = 327680;
inline constexpr int VideoQueueLimit = 1310720;
inline constexpr int SubtitleQueueLimit = 81920;

// ---- the play context ---------------------------------------------------------------------------

inline constexpr int WaveRingSize = 131072;
inline constexpr int SubtitleSlots = 4;

struct TSubtitleEntry {
    AVSubtitle Sub{};
    double Pts = 0;
    bool Used = false;
};

struct TPlayContext {
    explicit TPlayContext(TCustomPlayer* owner) : Owner(owner) {}
    ~TPlayContext();

    TCustomPlayer* Owner;
    // 0 opening, 1 playable, -1 failed and cleaning up, -2 failed and finished.
    std::atomic<int> OpenStatus{0};
    std::thread ReadThread, VideoThread, SubtitleThread;
    std::atomic<int> Abort{0};
    std::atomic<int> Paused{0};
    int LastPaused = 0;

    // The seek request: the last one asked for replaces a pending one.
    std::mutex SeekLock;
    std::atomic<int> SeekRequested{0};
    int64_t SeekPosition = 0;  // µs, absolute (the file's start time included)
    int64_t SeekRelative = 0;
    int SeekFlags = 0;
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
    uint32_t AudioDevice = 0;
    SwrPtr Converter;
    FramePtr AudioFrame;
    PacketPtr AudioPacket;
    bool AudioPacketPending = false;  // a packet is sent and frames may follow
    bool AudioDrained = false;
    double AudioTarget = -1;  // samples before it (seconds) are dropped after a seek
    bool OutSilence = false;
    std::vector<uint8_t> OutBuffer;
    int OutSize = 0, OutIndex = 0;
    int SourceFormat = -1, SourceRate = 0, SourceChannels = 0;
    int SampleRate = 0, Channels = 0;  // of the device (packed s16)
    int DeviceBufferBytes = 0;
    double AudioClockValue = 0;  // end of the decoded data, seconds
    std::vector<int16_t> VolumeBuffer;
    // What the play thread reads of the audio clock, under AudioClockLock.
    std::mutex AudioClockLock;
    double HeardClock = 0;  // presentation time of the first sample the last callback handed over
    double HeardSpan = 0;   // seconds of real sound it handed over
    int64_t HeardTime = 0;  // µs, av_gettime_relative of that callback
    std::atomic<bool> AudioIdle{true};  // the last callback had no sound left to give
    std::atomic<int> OutPending{0};     // bytes of sound decoded but not handed over yet
    // The device starts with the first picture shown, so sound and picture begin together (at
    // once without video; after FirstPictureWait when no picture comes). Play thread, or the
    // reader before the play thread starts.
    bool AudioStarted = false;
    int64_t OpenedTime = 0;  // µs, av_gettime_relative when the file was opened

    // ---- video ----
    std::mutex SlotLock;
    std::condition_variable SlotCond;
    FramePtr SlotFrame;  // the waiting picture (YUV420P), at the drawing size, subtitles blended in
    double SlotPts = 0;
    int SlotSourceWidth = 0, SlotSourceHeight = 0;  // its size as decoded
    FramePtr WorkFrame;  // video thread: the decoded picture made YUV420P (hook, subtitles) before scaling
    int SlotCount = 0;
    bool SlotFresh = false;  // not uploaded yet
    SwsContext* Scaler = nullptr;         // video thread: to YUV420P at the decoded size
    SwsContext* DisplayScaler = nullptr;  // video thread: to the drawing size
    double NextPts = 0;
    double LastFramePts = 0;
    double LastDelay = 0.04;
    std::atomic<double> FrameTimer{0};
    std::atomic<double> ShownPts{0};
    std::atomic<int64_t> ShownPtsTime{0};
    int Rotation = 0;
    // play thread only
    void* Texture = nullptr;  // SDL_Texture
    int TextureWidth = 0, TextureHeight = 0;
    int PictureWidth = 0, PictureHeight = 0;  // the uploaded picture's size as decoded
    bool HaveShown = false;
    uint32_t RefreshTimer = 0;
    std::atomic<bool> RefreshPending{false};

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
};

// The picture hook's bitmap and converters (the player keeps one).
struct TCustomPlayer::THookBuffer {
    THookBuffer() = default;
    THookBuffer(const THookBuffer&) = delete;
    THookBuffer& operator=(const THookBuffer&) = delete;
    ~THookBuffer()
    {
        if (ToRGB) ff::sws_freeContext(ToRGB);
        if (FromRGB) ff::sws_freeContext(FromRGB);
    }
    TBitmap Bitmap;
    bool HasBitmap = false;
    SwsContext* ToRGB = nullptr;
    SwsContext* FromRGB = nullptr;
};

// ---- process-wide state -----------------------------------------------------------------------

struct PlayerSdl {
    uint32_t EventBase = 0;  // registered: +0 alloc, +1 refresh, +2 quit, +3 relayout, +4 resize
    void* Window = nullptr;    // SDL_Window
    void* Renderer = nullptr;  // SDL_Renderer
    bool Foreign = false;
};
PlayerSdl& Sdl();
inline uint32_t AllocEvent() { return Sdl().EventBase + 0; }
inline uint32_t RefreshEvent() { return Sdl().EventBase + 1; }
inline uint32_t QuitEvent() { return Sdl().EventBase + 2; }
inline uint32_t RelayoutEvent() { return Sdl().EventBase + 3; }
inline uint32_t ResizeEvent() { return Sdl().EventBase + 4; }
void PushUserEvent(uint32_t type, void* data1 = nullptr, int code = 0);

// Layout of a picture of aspect `a` (width over height, as displayed) inside w × h: even sizes,
// centred. Exposed for tests.
struct PictureRect {
    int x, y, w, h;
};

// How long the sound waits for the first picture before it starts without it (seconds).
inline constexpr double FirstPictureWait = 1.0;

// ---- the component's inside, with access to the player's fields ---------------------------------

struct PlayerCore {
    // reading (FFPlayRead.cpp)
    static bool OpenPlayback(TCustomPlayer& p, const std::wstring& fileName);
    static void ClosePlayback(TCustomPlayer& p);
    static void ForgetPlayback(TCustomPlayer& p);
    static void RequestSeek(TPlayContext& c, int64_t position, int64_t relative);
    static void ReadThread(TPlayContext* c);
    static int OpenDecoder(TPlayContext& c, int index);
    static void CloseDecoder(TPlayContext& c, int index);

    // audio (FFPlayAudio.cpp)
    static bool OpenAudioDevice(TPlayContext& c);
    static void AudioFill(void* userdata, uint8_t* stream, int len);
    static int DecodeAudioFrame(TPlayContext& c);
    static double AudioClock(TPlayContext& c);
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
    static void RefreshVideo(TCustomPlayer& p, TPlayContext& c);
    static double FrameDelay(TPlayContext& c, double pts);
    static int OpenVideoSurface(TCustomPlayer& p, TPlayContext& c);
    static void CloseVideoSurface();
    // With a host window and no surface size chosen: the host window's size (main thread, Open).
    static void TakeHostSize(TCustomPlayer& p);
    static void DisplayFrame(TCustomPlayer& p, TPlayContext& c);
    // Where a picture of the given decoded size goes in the drawing area (as displayed, before
    // turning), following AspectRatio, the sample aspect and the rotation.
    static PictureRect PictureArea(TCustomPlayer& p, TPlayContext& c, int pictureWidth, int pictureHeight);
    static void DisplayPicture(TCustomPlayer& p, TPlayContext& c);
    static void DisplayWaveform(TCustomPlayer& p, TPlayContext& c);
    static void FreeVideo(TPlayContext& c);
    static void ResetHookBuffer(TCustomPlayer& p);

    // the component (FFPlay.cpp)
    static void EventLoop(TCustomPlayer& p);
    static void UpdatePosition(TCustomPlayer& p, TPlayContext& c);
    static void FlipPause(TCustomPlayer& p);
    static void Log(TCustomPlayer& p, TLogLevel level, const std::string& text);
};

PictureRect LayoutPicture(double aspect, int areaWidth, int areaHeight);

// Mixes s16 samples into `out` at a volume of 0..192 (128 = unchanged), clipping. Exposed for tests.
void MixS16(int16_t* out, const int16_t* in, int samples, int volume);


// The drawn but not yet presented surface as RGB24 rows; only inside OnPresent (play thread).
bool ReadRenderedPixels(std::vector<uint8_t>& rgb, int& width, int& height);

}  // namespace quorlane
