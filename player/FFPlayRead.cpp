// Opening and closing a playback, the read thread, decoder opening and closing, seeking.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "DisplayRotation.h"
#include "LibraryTexts.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "PlayContext.h"
#include "SdlThread.h"
#include "UnicodeProtocol.h"

namespace quorlane {

namespace {

using namespace std::chrono_literals;

// Answers 1 only while the playback's Abort is exactly 1, which makes the library's blocking I/O
// and opening calls give up. A null context answers 0.
int InterruptCallback(void* opaque)
{
    auto* c = static_cast<TPlayContext*>(opaque);
    return c && c->Abort.load() == 1 ? 1 : 0;
}

// A local file read through a non-blocking descriptor: a read that waits for data (a pipe or a
// FIFO whose writer is silent) polls in 100 ms steps and gives up once the playback is aborted,
// so closing never hangs behind a read.
struct FileInput {
    // Owned descriptor, opened non-blocking. It is closed by CloseInput or, when opening fails, by
    // OpenInput.
    int Fd = -1;
    // The playback whose Abort ends a waiting read.
    TPlayContext* Context = nullptr;
    // True for a regular file, the only kind that answers size and seek requests.
    bool Regular = false;
};

// Answers the number of bytes read. A zero-length read becomes AVERROR_EOF and EINTR is retried at
// once. Only when a read would block is Abort checked; then poll waits for data for at most 100 ms
// and the read is tried again, whatever poll answered.
int FileRead(void* opaque, uint8_t* buf, int size)
{
    auto* in = static_cast<FileInput*>(opaque);
    for (;;) {
        const ssize_t n = ::read(in->Fd, buf, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return AVERROR(errno);
        if (in->Context->Abort.load()) return AVERROR_EXIT;
        pollfd pfd{in->Fd, POLLIN, 0};
        ::poll(&pfd, 1, 100);
    }
}

// Answers the size for AVSEEK_SIZE, but only for regular files. Every request on a pipe or FIFO
// answers -1. AVSEEK_FORCE is masked off so that lseek receives a plain SEEK_SET, SEEK_CUR or
// SEEK_END.
int64_t FileSeek(void* opaque, int64_t offset, int whence)
{
    auto* in = static_cast<FileInput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        if (!in->Regular || ::fstat(in->Fd, &st) != 0) return -1;
        return st.st_size;
    }
    if (!in->Regular) return -1;
    const off_t r = ::lseek(in->Fd, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

// The local path behind a library name, or empty for URLs.
std::string LocalPath(const std::string& libraryName)
{
    if (IsUnicodeLibraryName(libraryName)) return libraryName.substr(UnicodePrefixLength);
    if (libraryName.rfind("file:", 0) == 0) return libraryName.substr(5);
    const size_t colon = libraryName.find(':');
    const size_t slash = libraryName.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash) && colon > 1)
        return std::string();  // a protocol
    return libraryName;
}

// The AVIO buffer is allocated with av_malloc, so it is freed through pb->buffer rather than
// through this pointer.
constexpr int FileBufferSize = 32768;

// Opens the input with the interrupt callback set first; *input is the local file, if any.
int OpenInput(TPlayContext& c, AVDictionary** options, FileInput** input)
{
    // The callback is set before anything is opened, so a URL open or probe can also be broken off
    // by Abort. For URLs, FormatContext takes whatever OpenLibraryInput left in ic, whether it
    // succeeded or not.
    AVFormatContext* ic = ff::avformat_alloc_context();
    if (!ic) return AVERROR(ENOMEM);
    ic->interrupt_callback.callback = InterruptCallback;
    ic->interrupt_callback.opaque = &c;
    const std::string path = LocalPath(c.LibraryName);
    if (path.empty()) {
        const int r = OpenLibraryInput(&ic, c.LibraryName, nullptr, options);
        c.FormatContext = ic;
        return r;
    }
    // With O_NONBLOCK, a read on a silent FIFO returns EAGAIN instead of blocking, which is what
    // lets FileRead notice Abort.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int r = AVERROR(errno);
        ff::avformat_free_context(ic);
        return r;
    }
    auto* in = new FileInput;
    in->Fd = fd;
    in->Context = &c;
    struct stat st;
    in->Regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto* buffer = static_cast<uint8_t*>(ff::av_malloc(FileBufferSize));
    // Read-only: write_flag is 0 and no write callback is given; in is the opaque that FileRead
    // and FileSeek receive.
    AVIOContext* pb = buffer ? ff::avio_alloc_context(buffer, FileBufferSize, 0, in, FileRead, nullptr, FileSeek)
                             : nullptr;
    if (!pb) {
        ff::av_free(buffer);
        ::close(fd);
        delete in;
        ff::avformat_free_context(ic);
        return AVERROR(ENOMEM);
    }
    // Non-regular input is marked unseekable, so demuxers do not try seeking on it.
    pb->seekable = in->Regular ? AVIO_SEEKABLE_NORMAL : 0;
    // Frees pb's current buffer, then pb, the descriptor and the FileInput, and clears
    // FormatContext. It does not free ic, because after avformat_open_input fails the library has
    // already done so.
    auto release = [&] {
        ff::av_freep(&pb->buffer);
        ff::avio_context_free(&pb);
        ::close(fd);
        delete in;
        c.FormatContext = nullptr;
    };
    // The demuxer is chosen first, so that bytes nobody recognises read as an unknown format and
    // a recognised but broken header as a header error, as everywhere else in the program.
    const AVInputFormat* format = nullptr;
    // The probe reads through pb itself. No format, or AVERROR_INVALIDDATA, is reported as an
    // unknown demuxer. Other errors, such as an I/O error or AVERROR_EXIT after an abort, are
    // passed through unchanged.
    const int score = ff::av_probe_input_buffer2(pb, &format, c.LibraryName.c_str(), ic, 0, 0);
    if (score < 0 || !format) {
        release();
        ff::avformat_free_context(ic);
        return score == AVERROR_INVALIDDATA || score >= 0 ? AVERROR_DEMUXER_NOT_FOUND : score;
    }
    ic->pb = pb;
    // With custom I/O, closing the input leaves pb to this code, and CloseInput frees it.
    ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int r = ff::avformat_open_input(&ic, c.LibraryName.c_str(), format, options);
    if (r < 0) {  // the library has freed the context
        release();
        // Bad data after only a weak recognition (a score no higher than AVPROBE_SCORE_RETRY)
        // still reads as an unknown format. A confident recognition reports the header error.
        return r == AVERROR_INVALIDDATA && score <= AVPROBE_SCORE_RETRY ? AVERROR_DEMUXER_NOT_FOUND : r;
    }
    c.FormatContext = ic;
    *input = in;
    return 0;
}

// The order matters: the format context is closed while pb and the FileInput it reads through
// still exist. Only then are pb's buffer, pb, the descriptor and the FileInput released.
void CloseInput(TPlayContext& c, FileInput* input)
{
    if (!c.FormatContext) return;
    if (!input) {
        CloseLibraryInput(&c.FormatContext);
        return;
    }
    AVIOContext* pb = c.FormatContext->pb;
    ff::avformat_close_input(&c.FormatContext);
    if (pb) {
        ff::av_freep(&pb->buffer);
        ff::avio_context_free(&pb);
    }
    ::close(input->Fd);
    delete input;
}

}  // namespace

TPlayContext::~TPlayContext() = default;

// Starts the read thread and waits until OpenStatus leaves 0. The reader sets 1 once the input is
// open and playable. On failure it sets -1 while it cleans up and -2 when done, so the second wait
// ends only after cleanup and the join cannot block on it.
bool PlayerCore::OpenPlayback(TPlayContext& c)
{
    // Names of any length are kept whole (the libraries take them as they are).
    c.LibraryName = ToLibraryName(c.FileName);
    c.Left = c.Top = 0;
    try {
        // StartSdlThread reports failure by throwing.
        c.ReadThread = StartSdlThread(ReadThread, &c);
    } catch (const std::exception&) {
        c.OpenError = "SDL_CreateThread() failed.";
        Log(c, llError, c.OpenError);
        return false;
    }
    WaitServingMainThread([&c] { return c.OpenStatus.load() != 0; });
    if (c.OpenStatus.load() < 1) {
        WaitServingMainThread([&c] { return c.OpenStatus.load() != -1; });
        c.ReadThread.join();
        return false;
    }
    c.OpenedTime = ff::av_gettime_relative();
    return true;
}

void PlayerCore::CloseAudioDevice(TPlayContext& c)
{
    // exchange(0) lets only the first caller close the device, so both CloseDecoder and
    // ClosePlayback may call this.
    if (const uint32_t device = c.AudioDevice.exchange(0)) sdl::SDL_CloseAudioDevice(device);
}

// On the play thread. What SDL holds goes first, so that a reader stuck in a read that nothing
// interrupts keeps only its own thread: the next file can open meanwhile.
void PlayerCore::ClosePlayback(TPlayContext& c)
{
    CloseAudioDevice(c);  // no callback runs after this, so the decoders may go
    CloseVideoSurface(c);
    c.SurfaceReleased.store(true);
    // With Abort at 1, InterruptCallback and FileRead give up and the read loop ends.
    c.Abort.store(1);
    QueueAbort(c.AudioQueue);
    QueueAbort(c.VideoQueue);
    QueueAbort(c.SubtitleQueue);
    {
        // Taking and releasing the lock before notifying means a waiter that checked its condition
        // before the aborts is already waiting, so the wakeup is not lost.
        std::lock_guard guard(c.SlotLock);
    }
    c.SlotCond.notify_all();
    {
        std::lock_guard guard(c.SubLock);
    }
    c.SubCond.notify_all();
    if (c.ReadThread.joinable()) c.ReadThread.join();  // its cleanup closes the decoders and the input
    FreeVideo(c);  // the video thread has ended with the reader
    c.Closed.store(true);
    // Done after every thread that used SDL has ended.
    sdl::SDL_QuitSubSystem(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO);
}

void PlayerCore::RequestSeek(TPlayContext& c, int64_t position, int64_t relative, int flags)
{
    // The last request wins: a pending one that the reader has not taken yet is replaced.
    std::lock_guard guard(c.SeekLock);
    c.SeekPosition = position;
    c.SeekRelative = relative;
    c.SeekFlags = flags;
    // Each request takes the next serial, so a serial always identifies the newest request, even
    // when earlier ones were never taken.
    c.SeekRequestSerial = c.SeekSerial.load() + 1;
    {
        // The video thread stops preparing pictures of the place left behind.
        std::lock_guard slot(c.SlotLock);
        // Stored under SlotLock so a video thread that checks the serial before waiting on
        // SlotCond sees it.
        c.SeekSerial.store(c.SeekRequestSerial);
    }
    c.SlotCond.notify_all();
    // Raised last, after the fields are set. The reader takes the fields and clears this flag
    // together under SeekLock.
    c.SeekRequested.store(1);
}

// Answers 0 or -1. An unknown codec leaves codec null; the context is still allocated, but opening
// it is skipped and counts as a failure. A decoder that is not kept is freed by CodecContextPtr
// when it goes out of scope.
int PlayerCore::OpenDecoder(TPlayContext& c, int index)
{
    AVFormatContext* ic = c.FormatContext;
    if (index < 0 || index >= static_cast<int>(ic->nb_streams)) return -1;
    AVStream* st = ic->streams[index];
    const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    CodecContextPtr dec(ff::avcodec_alloc_context3(codec));
    if (!dec || ff::avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) {
        Log(c, llError, "avcodec_open() failed.");
        return -1;
    }
    // Lets the decoder interpret packet timestamps in the stream's time base.
    dec->pkt_timebase = st->time_base;
    dec->workaround_bugs = 1;
    dec->err_recognition = 1;
    dec->error_concealment = 3;
    dec->lowres = 0;
    dec->idct_algo = 0;
    dec->skip_frame = AVDISCARD_DEFAULT;
    dec->skip_idct = AVDISCARD_DEFAULT;
    dec->skip_loop_filter = AVDISCARD_DEFAULT;
    AVDictionary* opts = nullptr;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ff::av_dict_set(&opts, "threads", "auto", 0);
    int r;
    {
        // CodecLock serialises avcodec_open2 and the read thread's stream probing.
        std::lock_guard guard(CodecLock());
        r = codec ? ff::avcodec_open2(dec.get(), codec, &opts) : -1;
    }
    ff::av_dict_free(&opts);
    if (r < 0) {
        Log(c, llError, "avcodec_open() failed.");
        return -1;
    }
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        c.AudioDec = std::move(dec);
        c.AudioFrame.reset(ff::av_frame_alloc());
        c.AudioPacket.reset(ff::av_packet_alloc());
        // The device is opened after the decoder because it takes its rate and channel count from
        // it. If the device fails, the decoder is dropped and the stream stays discarded.
        if (!OpenAudioDevice(c)) {
            c.AudioDec.reset();
            return -1;
        }
        // The read thread marked every stream AVDISCARD_ALL; only streams with a decoder get their
        // packets from av_read_frame.
        st->discard = AVDISCARD_DEFAULT;
        c.AudioStream = index;
        c.AudioSt = st;
        // Duration in microseconds, or -1 when unknown.
        c.AudioDuration = st->duration != AV_NOPTS_VALUE
                              ? ff::av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000})
                              : -1;
        // Both zero, so the first callback decodes at once.
        c.OutSize = c.OutIndex = 0;
        c.AudioPacketPending = false;
        // Clears an abort left by an earlier close, so the queue accepts packets again.
        QueueInit(c.AudioQueue);
        break;
    case AVMEDIA_TYPE_VIDEO:
        c.VideoDec = std::move(dec);
        st->discard = AVDISCARD_DEFAULT;
        c.VideoStream = index;
        c.VideoSt = st;
        c.Rotation = StreamDisplayRotation(st);
        // 0.04 s, one picture at 25 per second. VideoClock runs at most this far past the shown
        // picture until real delays replace it.
        c.LastDelay.store(0.04);
        // FrameTimer is in seconds, while ShownPtsTime is in microseconds.
        c.FrameTimer = ff::av_gettime_relative() / 1000000.0;
        c.ShownPtsTime.store(ff::av_gettime_relative());
        QueueInit(c.VideoQueue);
        c.SlotFrame.reset(ff::av_frame_alloc());
        // Started only after all state it reads has been set.
        c.VideoThread = StartSdlThread(VideoThread, &c);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        c.SubtitleDec = std::move(dec);
        st->discard = AVDISCARD_DEFAULT;
        c.SubtitleStream = index;
        c.SubtitleSt = st;
        QueueInit(c.SubtitleQueue);
        c.SubtitleThread = StartSdlThread(SubtitleThread, &c);
        break;
    // Other media types are refused even though their codec opened; dec frees it here.
    default:
        return -1;
    }
    return 0;
}

// For each stream the order is the same: abort the queue, wake the waiters, stop the thread or
// device that consumes it, then empty the queue and drop the decoder. Freeing the decoder first
// would pull it from under a running consumer.
void PlayerCore::CloseDecoder(TPlayContext& c, int index)
{
    AVFormatContext* ic = c.FormatContext;
    if (index < 0 || index >= static_cast<int>(ic->nb_streams)) return;
    AVStream* st = ic->streams[index];
    if (index == c.VideoStream) {
        QueueAbort(c.VideoQueue);
        {
            std::lock_guard guard(c.SlotLock);
        }
        c.SlotCond.notify_all();
        if (c.VideoThread.joinable()) c.VideoThread.join();
        QueueEnd(c.VideoQueue);
        c.VideoDec.reset();
        c.VideoStream = -1;
        c.VideoSt = nullptr;
    } else if (index == c.AudioStream) {
        QueueAbort(c.AudioQueue);
        // The audio callback decodes from the queue and the decoder, so the device closes before
        // either goes.
        CloseAudioDevice(c);
        QueueEnd(c.AudioQueue);
        c.Converter.reset();
        c.AudioDec.reset();
        c.AudioStream = -1;
        c.AudioSt = nullptr;
        c.AudioDuration = -1;
    } else if (index == c.SubtitleStream) {
        QueueAbort(c.SubtitleQueue);
        {
            std::lock_guard guard(c.SubLock);
            // Set under SubLock so the subtitle thread's wait sees the change when woken.
            c.SubtitleChanged = true;
        }
        c.SubCond.notify_all();
        if (c.SubtitleThread.joinable()) c.SubtitleThread.join();
        QueueEnd(c.SubtitleQueue);
        c.SubtitleDec.reset();
        c.SubtitleStream = -1;
        c.SubtitleSt = nullptr;
    }
    // Whatever the stream was, its packets are no longer read.
    st->discard = AVDISCARD_ALL;
}

// Opens the input, picks and opens the streams, then reports through OpenStatus. Until Abort it
// forwards pause changes, carries out seeks and feeds packets to the three queues. On the way out
// it closes the decoders before the input, because CloseDecoder reads the input's stream list.
void PlayerCore::ReadThread(TPlayContext* cp)
{
    TPlayContext& c = *cp;
    const TOpenSettings& settings = c.Settings;
    const std::string name8 = WideToUtf8(c.FileName);
    FileInput* input = nullptr;
    bool failed = true;
    PacketPtr packet(ff::av_packet_alloc());

    AVDictionary* options = nullptr;
    // Frame size and rate options, used only when both sizes are given.
    if (settings.FrameWidth > 0 && settings.FrameHeight > 0) {
        ff::av_dict_set(&options, "video_size",
                        (std::to_string(settings.FrameWidth) + "x" + std::to_string(settings.FrameHeight)).c_str(), 0);
        ff::av_dict_set(&options, "framerate", "25", 0);
    }
    int r = OpenInput(c, &options, &input);
    ff::av_dict_free(&options);
    if (r < 0) {
        c.OpenError = OpenErrorText(c.FileName, r);
    } else {
        {
            std::lock_guard guard(CodecLock());
            r = ff::avformat_find_stream_info(c.FormatContext, nullptr);
        }
        if (r < 0) {
            c.OpenError = name8 + ": could not find codec parameters";
        } else {
            AVFormatContext* ic = c.FormatContext;
            // Probing may have read to the end; reading starts again from a clear state.
            if (ic->pb) ic->pb->eof_reached = 0;
            // Known before any decoder runs: the pictures' times are told from the file's start.
            c.StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
            c.Duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
            const std::string format = ic->iformat ? ic->iformat->name : "";
            c.IsImage2 = format == "image2";
            c.IsVfwCap = format == "vfwcap";
            int audio = -1, video = -1, subtitle = -1;
            // Each counter starts at the index of the wanted stream of its kind and drops by one
            // for each stream seen. So 0 picks the first audio or video stream: with two audio
            // streams, the first sees 0 and is chosen, and the second sees -1. Cover pictures are
            // skipped before they count.
            int wantedAudio = 0, wantedVideo = 0, wantedSubtitle = -1;
            for (unsigned i = 0; i < ic->nb_streams; ++i) {
                AVStream* st = ic->streams[i];
                st->discard = AVDISCARD_ALL;
                switch (st->codecpar->codec_type) {
                case AVMEDIA_TYPE_AUDIO:
                    if (wantedAudio >= 0 && !settings.DisableAudio) audio = static_cast<int>(i);
                    --wantedAudio;
                    break;
                case AVMEDIA_TYPE_VIDEO:
                    // A cover picture is no video to play.
                    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) break;
                    if (wantedVideo >= 0 && !settings.DisableVideo) video = static_cast<int>(i);
                    --wantedVideo;
                    break;
                case AVMEDIA_TYPE_SUBTITLE:
                    if (wantedSubtitle >= 0 && !settings.DisableVideo) subtitle = static_cast<int>(i);
                    --wantedSubtitle;
                    break;
                default:
                    break;
                }
            }
            if (audio >= 0) OpenDecoder(c, audio);
            if (video >= 0) OpenDecoder(c, video);
            // With no video to show, the callback's waveform ring is filled.
            if (!c.VideoSt && !settings.DisableDisplay) c.WaveformOn = true;
            // Subtitles are opened only alongside video.
            if (subtitle >= 0 && c.VideoSt) OpenDecoder(c, subtitle);
            if (!c.VideoSt && !c.AudioSt) {
                c.OpenError = name8 + ": could not open codecs, no stream to play.";
            } else {
                // With a picture to wait for, the play thread starts the sound when it has one.
                if (!c.VideoSt) StartAudio(c);
                if (settings.Start > 0) {
                    // Playback begins at the start position: the first thing read is the seek.
                    int64_t start = settings.Start;
                    // The start is clamped to the duration. StartTime is added because seek
                    // targets are stream times, not offsets from the start.
                    if (c.Duration > 0 && start > c.Duration) start = c.Duration;
                    // Queued before OpenStatus becomes 1, so the loop takes it before reading
                    // anything.
                    RequestSeek(c, start + c.StartTime, 0, settings.SeekFlags);
                }
                failed = false;
            }
        }
    }

    if (!failed) {
        // Releases the first wait in OpenPlayback.
        c.OpenStatus.store(1);
        AVFormatContext* ic = c.FormatContext;
        bool eof = false;
        bool drained = false;
        while (!c.Abort.load()) {
            const int paused = c.Paused.load();
            // The demuxer is told about a pause or resume only when the state changes.
            if (paused != c.LastPaused) {
                c.LastPaused = paused;
                if (paused)
                    ff::av_read_pause(ic);
                else
                    ff::av_read_play(ic);
            }
            if (c.SeekRequested.load()) {
                int64_t target, relative;
                int flags, serial;
                {
                    std::lock_guard guard(c.SeekLock);
                    target = c.SeekPosition;
                    relative = c.SeekRelative;
                    flags = c.SeekFlags;
                    serial = c.SeekRequestSerial;
                    // Cleared under the lock together with the copy, so a request made after this
                    // point is kept for the next round.
                    c.SeekRequested.store(0);
                }
                // Exact seeking: from the keyframe at or before the target, the decoders drop
                // what lies before it, so the first picture shown is the one at the target.
                const bool byByte = (flags & AVSEEK_FLAG_BYTE) != 0;
                // Time seeks drop AVSEEK_FLAG_ANY so they land on a keyframe.
                if (!byByte) flags &= ~AVSEEK_FLAG_ANY;
                // For a relative seek, the window excludes the position being left. Going from 10
                // s forward by 5 s gives target 15e6 and minimum 10e6+2. Going from 10 s back by 5
                // s gives target 5e6 and maximum 10e6-2.
                const int64_t minimum = relative > 0 ? target - relative + 2 : INT64_MIN;
                int64_t maximum = relative < 0 ? target - relative - 2 : INT64_MAX;
                // An absolute time seek must land at or before the target. If no such point
                // exists, the retry below drops the upper bound.
                if (!byByte && relative == 0) maximum = target;
                int sr = ff::avformat_seek_file(ic, -1, minimum, target, maximum, flags);
                if (sr < 0 && maximum == target) sr = ff::avformat_seek_file(ic, -1, minimum, target, INT64_MAX, flags);
                if (sr < 0) {
                    Log(c, llError, name8 + ": error while seeking");
                    // Playback goes on from where it was; what follows counts as the seek's.
                    if (c.AudioSt) QueuePutMarker(c.AudioQueue, NodeKind::Renumber, -1, serial);
                    if (c.VideoSt) QueuePutMarker(c.VideoQueue, NodeKind::Renumber, -1, serial);
                } else {
                    // A byte seek has no time to drop sound or pictures up to; -1 tells the
                    // decoders not to.
                    const double seconds = byByte ? -1.0 : target / 1000000.0;
                    c.VideoEnded.store(false);
                    if (c.AudioSt) {
                        // The old packets are removed first, so the Flush marker is the first
                        // thing the decoder takes from this queue.
                        QueueFlush(c.AudioQueue);
                        QueuePutMarker(c.AudioQueue, NodeKind::Flush, seconds, serial);
                    }
                    if (c.SubtitleSt) {
                        QueueFlush(c.SubtitleQueue);
                        QueuePutMarker(c.SubtitleQueue, NodeKind::Flush, seconds, serial);
                    }
                    if (c.VideoSt) {
                        QueueFlush(c.VideoQueue);
                        QueuePutMarker(c.VideoQueue, NodeKind::Flush, seconds, serial);
                        // While paused, StepPending asks the video thread to prepare one picture
                        // at the new place.
                        if (c.Paused.load()) {
                            {
                                std::lock_guard slot(c.SlotLock);
                                c.StepPending.store(true);
                            }
                            c.SlotCond.notify_all();
                        }
                    }
                }
                // A seek clears the end-of-input state, so reading resumes even after the end was
                // reached.
                c.EofLogged = false;
                eof = false;
                drained = false;
                c.AtEof.store(false);
            }
            // Back-pressure: while any queue is over its limit, the reader sleeps in 10 ms steps.
            // The sizes include node overhead.
            if (QueueSize(c.AudioQueue) > AudioQueueLimit || QueueSize(c.VideoQueue) > VideoQueueLimit ||
                QueueSize(c.SubtitleQueue) > SubtitleQueueLimit) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            // At the end of input, Drain markers are sent once and AtEof is raised. The loop then
            // idles until a seek or an abort.
            if (eof) {
                if (!drained) {
                    // The decoders hand out what they hold back once told that nothing follows.
                    if (c.VideoSt) QueuePutMarker(c.VideoQueue, NodeKind::Drain);
                    if (c.AudioSt) QueuePutMarker(c.AudioQueue, NodeKind::Drain);
                    drained = true;
                    c.AtEof.store(true);
                }
                std::this_thread::sleep_for(10ms);
                continue;
            }
            c.Reading.store(1);
            r = ff::av_read_frame(ic, packet.get());
            c.Reading.store(0);
            if (r < 0) {
                // An aborted read has been interrupted by the callback, so the loop ends without
                // treating it as end of file.
                if (c.Abort.load()) break;
                if (!c.IsImage2 && !c.EofLogged) {
                    c.EofLogged = true;
                    Log(c, llError, name8 + ": error or end of file");
                }
                if (r == AVERROR_EOF || (ic->pb && ff::avio_feof(ic->pb))) {
                    eof = true;
                    continue;
                }
                if (ic->pb && ic->pb->error) {
                    // A lasting input error: no more data until the playback is stopped.
                    eof = true;
                    continue;
                }
                // Any other failure is retried after 100 ms.
                std::this_thread::sleep_for(100ms);
                continue;
            }
            if (packet->stream_index == c.AudioStream)
                QueuePut(c.AudioQueue, packet.get());
            else if (packet->stream_index == c.VideoStream)
                QueuePut(c.VideoQueue, packet.get());
            else if (packet->stream_index == c.SubtitleStream)
                QueuePut(c.SubtitleQueue, packet.get());
            // QueuePut has moved the reference away, so this only matters for packets of streams
            // that are not played, which are dropped here.
            ff::av_packet_unref(packet.get());
        }
        while (!c.Abort.load()) std::this_thread::sleep_for(100ms);
    }

    // cleanup
    if (c.OpenStatus.load() != 1) c.OpenStatus.store(-1);
    // OpenStatus stays -1 during this cleanup unless the open had succeeded.
    if (c.AudioStream >= 0) CloseDecoder(c, c.AudioStream);
    if (c.VideoStream >= 0) CloseDecoder(c, c.VideoStream);
    if (c.SubtitleStream >= 0) CloseDecoder(c, c.SubtitleStream);
    // Closed after the decoders, which still read the input's streams.
    CloseInput(c, input);
    // -2 lets OpenPlayback's second wait end and join this thread.
    if (c.OpenStatus.load() == -1) c.OpenStatus.store(-2);
}

}  // namespace quorlane
