// Sound: the device, its callback (decoding, conversion to packed 16-bit, volume, mute) and
// the clocks.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "PlayContext.h"

namespace quorlane {

void MixS16(int16_t* out, const int16_t* in, int samples, int volume)
{
    for (int i = 0; i < samples; ++i) {
        const int v = out[i] + in[i] * volume / AudioVolumeFull;
        out[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
}

int DeviceBufferFrames(int sampleRate)
{
    // A power of two: drivers that need one would otherwise get SDL to gather our buffers into
    // theirs, holding sound back where the clock cannot see it.
    const double wanted = sampleRate / 50.0;  // 20 ms
    int frames = 256;
    while (frames < 4096 && std::fabs(frames * 2 - wanted) < std::fabs(frames - wanted)) frames *= 2;
    return frames;
}

namespace {

// SDL's disk driver writes through a buffered C stream: what it is handed reaches the file in
// blocks of the stream's buffer, which the C library sizes by the file's block size.
int DiskDriverBlockBytes()
{
    const char* file = std::getenv("SDL_DISKAUDIOFILE");
    struct stat st;
    if (::stat(file && *file ? file : "sdlaudio.raw", &st) == 0 && st.st_blksize > 0 && st.st_blksize < 8192)
        return static_cast<int>(st.st_blksize);
    return 8192;
}

}  // namespace

bool PlayerCore::OpenAudioDevice(TPlayContext& c)
{
    AVCodecContext* dec = c.AudioDec.get();
    const int channels = dec->ch_layout.nb_channels;
    SDL_AudioSpec want, have;
    std::memset(&want, 0, sizeof want);
    std::memset(&have, 0, sizeof have);
    want.freq = dec->sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels < 1 || channels > 2 ? 2 : channels);
    want.silence = 0;
    // Short, so a pause or a seek is heard promptly.
    want.samples = static_cast<Uint16>(DeviceBufferFrames(want.freq));
    want.callback = AudioFill;
    want.userdata = &c;
    // A rate the device prefers is taken as it is (the sound is converted to it here): SDL's own
    // resampling would hold sound back where the clock cannot see it. (A changed buffer length
    // is not accepted: SDL 2.26 then overruns the buffer it hands to the callback.)
    const uint32_t device =
        want.freq > 0 ? sdl::SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE) : 0;
    if (device == 0) {
        Log(c, llError, std::string("SDL_OpenAudio() failed: ") + sdl::SDL_GetError());
        return false;
    }
    c.DeviceBufferBytes = static_cast<int>(have.size);
    c.SampleRate = have.freq;
    c.Channels = have.channels;
    c.SourceFormat = -1;
    c.OutBuffer.assign(288000, 0);
    // What is held after the callback: a device plays the buffer before (one buffer); the disk
    // driver writes whole blocks of its stream instead.
    const char* driver = sdl::SDL_GetCurrentAudioDriver();
    if (driver && std::strcmp(driver, "disk") == 0) {
        c.BlockBytes = DiskDriverBlockBytes();
        c.LatencyBytes = 0;
    } else {
        c.BlockBytes = 0;
        c.LatencyBytes = c.DeviceBufferBytes;
    }
    c.AudioDevice.store(device);
    return true;
}

namespace {

// Converts one decoded frame into OutBuffer as packed s16 at the device's rate and channels;
// answers the byte count or -1.
int Convert(TPlayContext& c, AVFrame* frame)
{
    AVCodecContext* dec = c.AudioDec.get();
    if (!c.Converter || frame->format != c.SourceFormat || frame->sample_rate != c.SourceRate ||
        frame->ch_layout.nb_channels != c.SourceChannels) {
        c.Converter.reset();
        // Zeroed before use: a copy into a layout first uninitialises it, which reads its order.
        AVChannelLayout outLayout{};
        AVChannelLayout inLayout{};
        ff::av_channel_layout_default(&outLayout, c.Channels);
        int r = 0;
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
            ff::av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels ? frame->ch_layout.nb_channels
                                                                                    : dec->ch_layout.nb_channels);
        else
            r = ff::av_channel_layout_copy(&inLayout, &frame->ch_layout);
        SwrContext* swr = nullptr;
        if (r >= 0)
            r = ff::swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, c.SampleRate, &inLayout,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        ff::av_channel_layout_uninit(&inLayout);
        ff::av_channel_layout_uninit(&outLayout);
        if (r >= 0) r = ff::swr_init(swr);
        if (r < 0) {
            ff::swr_free(&swr);
            const char* from = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
            PlayerCore::Log(c, llError,
                            std::string("Cannot convert ") + (from ? from : "?") + " sample format to s16 sample format");
            return -1;
        }
        c.Converter.reset(swr);
        c.SourceFormat = frame->format;
        c.SourceRate = frame->sample_rate;
        c.SourceChannels = frame->ch_layout.nb_channels;
    }
    const int frameBytes = 2 * c.Channels;
    const int room = static_cast<int>(c.OutBuffer.size()) / frameBytes;
    uint8_t* out = c.OutBuffer.data();
    const int n = ff::swr_convert(c.Converter.get(), &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
    if (n < 0) {
        PlayerCore::Log(c, llError, "av_audio_convert() failed");
        return -1;
    }
    return n * frameBytes;
}

}  // namespace

int PlayerCore::DecodeAudioFrame(TPlayContext& c)
{
    AVCodecContext* dec = c.AudioDec.get();
    AVFrame* frame = c.AudioFrame.get();
    const double bytesPerSecond = static_cast<double>(c.SampleRate) * c.Channels * 2;
    for (;;) {
        while (c.AudioPacketPending) {
            const int r = ff::avcodec_receive_frame(dec, frame);
            if (r == AVERROR(EAGAIN)) {
                c.AudioPacketPending = false;
                break;
            }
            if (r == AVERROR_EOF) {
                c.AudioPacketPending = false;
                c.AudioDrained = true;
                break;
            }
            if (r < 0) {
                Log(c, llInfo, "avcodec_decode_audio2() failed");
                c.AudioPacketPending = false;
                break;
            }
            double start = c.AudioClockValue;
            if (frame->pts != AV_NOPTS_VALUE) start = frame->pts * av_q2d(c.AudioSt->time_base);
            int bytes = Convert(c, frame);
            ff::av_frame_unref(frame);
            if (bytes <= 0) continue;
            const double length = bytes / bytesPerSecond;
            if (c.AudioTarget >= 0) {
                // After a seek: sound before the target is decoded and dropped.
                if (start + length <= c.AudioTarget) continue;
                const int skip = static_cast<int>((c.AudioTarget - start) * c.SampleRate) * 2 * c.Channels;
                if (skip > 0 && skip < bytes) {
                    std::memmove(c.OutBuffer.data(), c.OutBuffer.data() + skip, bytes - skip);
                    bytes -= skip;
                    start += skip / bytesPerSecond;
                }
                c.AudioTarget = -1;
            }
            c.AudioClockValue = start + bytes / bytesPerSecond;
            return bytes;
        }
        if (c.Paused.load()) return -1;
        if (c.AudioQueue.Abort.load()) return -1;
        NodeKind kind;
        double target = -1;
        int serial = 0;
        AVPacket* pkt = c.AudioPacket.get();
        if (QueueGet(c.AudioQueue, pkt, &kind, false, &target, &serial) <= 0) return -1;
        if (kind == NodeKind::Flush) {
            ff::avcodec_flush_buffers(dec);
            c.AudioTarget = target;
            c.AudioDrained = false;
            c.AudioSerial = serial;
            if (target >= 0) c.AudioClockValue = target;
            continue;
        }
        if (kind == NodeKind::Renumber) {
            c.AudioSerial = serial;
            continue;
        }
        if (kind == NodeKind::Drain) {
            if (!c.AudioDrained && ff::avcodec_send_packet(dec, nullptr) >= 0) c.AudioPacketPending = true;
            continue;
        }
        if (pkt->pts != AV_NOPTS_VALUE) c.AudioClockValue = pkt->pts * av_q2d(c.AudioSt->time_base);
        const int r = ff::avcodec_send_packet(dec, pkt);
        ff::av_packet_unref(pkt);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            Log(c, llInfo, "avcodec_decode_audio2() failed");
            continue;
        }
        c.AudioPacketPending = true;
    }
}

namespace {

// Adds a stretch to the callback's list, joining it to the one before when it continues it.
void AddSpan(std::vector<TSoundSpan>& spans, int64_t offset, int bytes, double pts, bool sound, int serial,
             double bytesPerSecond)
{
    if (!spans.empty()) {
        TSoundSpan& last = spans.back();
        const bool continues =
            last.Sound == sound && last.Serial == serial && last.Offset + last.Bytes == offset &&
            (sound ? std::fabs(last.Pts + last.Bytes / bytesPerSecond - pts) < 1e-6 : last.Pts == pts);
        if (continues) {
            last.Bytes += bytes;
            return;
        }
    }
    spans.push_back({offset, bytes, pts, sound, serial});
}

}  // namespace

void PlayerCore::AudioFill(void* userdata, uint8_t* stream, int len)
{
    auto& c = *static_cast<TPlayContext*>(userdata);
    c.AudioCallbackTime.store(ff::av_gettime());
    // SDL2 hands over its buffer as it was: silence first.
    std::memset(stream, 0, static_cast<size_t>(len));
    const double bytesPerSecond = static_cast<double>(c.SampleRate) * c.Channels * 2;
    const int volume = c.Link->AudioVolume.load();
    const bool mute = c.Link->Mute.load();
    const int total = len;
    int sound = 0;  // bytes of decoded sound handed over
    std::vector<TSoundSpan> spans;
    int64_t at = 0;  // within this callback
    // Where the clock stands during silence: the end of the sound before it (of the same seek;
    // -1 when none).
    double still = -1;
    int stillSerial = -1;
    {
        std::lock_guard guard(c.AudioClockLock);
        if (!c.Spans.empty()) {
            const TSoundSpan& last = c.Spans.back();
            still = last.Sound ? last.Pts + last.Bytes / bytesPerSecond : last.Pts;
            stillSerial = last.Serial;
        }
    }
    while (len > 0) {
        if (c.OutIndex >= c.OutSize) {
            const int r = DecodeAudioFrame(c);
            if (c.AudioQueue.Abort.load()) break;
            if (r < 0) {
                std::memset(c.OutBuffer.data(), 0, 1024);
                c.OutSize = 1024;
                c.OutSilence = true;
            } else {
                if (c.WaveformOn) {
                    std::lock_guard guard(c.WaveLock);
                    const auto* samples = reinterpret_cast<const int16_t*>(c.OutBuffer.data());
                    for (int i = 0; i < r / 2; ++i) {
                        c.Ring[c.RingWrite] = samples[i];
                        c.RingWrite = (c.RingWrite + 1) % WaveRingSize;
                    }
                }
                c.OutSize = r;
                c.OutSilence = false;
            }
            c.OutIndex = 0;
        }
        const int n = std::min(c.OutSize - c.OutIndex, len);
        if (!c.OutSilence) {
            const double pts = c.AudioClockValue - (c.OutSize - c.OutIndex) / bytesPerSecond;
            AddSpan(spans, at, n, pts, true, c.AudioSerial, bytesPerSecond);
            still = pts + n / bytesPerSecond;
            stillSerial = c.AudioSerial;
            sound += n;
            if (!mute && volume > 0) {
                const uint8_t* src = c.OutBuffer.data() + c.OutIndex;
                if (volume <= AudioVolumeFull)
                    sdl::SDL_MixAudioFormat(stream, src, AUDIO_S16SYS, static_cast<Uint32>(n), volume);
                else
                    MixS16(reinterpret_cast<int16_t*>(stream), reinterpret_cast<const int16_t*>(src), n / 2, volume);
            }
        } else {
            AddSpan(spans, at, n, stillSerial == c.AudioSerial ? still : -1, false, c.AudioSerial, bytesPerSecond);
        }
        c.OutIndex += n;
        stream += n;
        len -= n;
        at += n;
    }
    if (len > 0)
        AddSpan(spans, at, len, stillSerial == c.AudioSerial ? still : -1, false, c.AudioSerial, bytesPerSecond);
    const int remaining = c.OutSilence ? 0 : c.OutSize - c.OutIndex;
    c.OutPending.store(remaining);

    const int64_t now = ff::av_gettime_relative();
    std::lock_guard guard(c.AudioClockLock);
    const int64_t start = c.HandedBytes;
    for (TSoundSpan& s : spans) {
        s.Offset += start;
        AddSpan(c.Spans, s.Offset, s.Bytes, s.Pts, s.Sound, s.Serial, bytesPerSecond);
    }
    c.HandedBytes += total;
    if (c.BlockBytes > 0) {
        // The stream, right after this callback, as the C library buffers it: what fits waits
        // in the buffer (even when it fills it); what does not fill it up, writes it out and
        // writes whole blocks of the rest directly, keeping the remainder. The very first write
        // finds no buffer and does the same.
        const int64_t before = c.WrittenBytes;
        const int64_t block = c.BlockBytes;
        if (!c.StreamStarted) {
            c.StreamStarted = true;
            c.WrittenBytes += total - total % block;
            c.StreamFill = total % block;
        } else if (total <= block - c.StreamFill) {
            c.StreamFill += total;
        } else {
            const int64_t rest = total - (block - c.StreamFill);
            c.WrittenBytes += block + rest - rest % block;
            c.StreamFill = rest % block;
        }
        if (c.WrittenBytes > before) {
            c.HeardOffset = before;
            c.HeardLimit = c.WrittenBytes;
            c.HeardTime = now;
        }
    } else {
        // The device plays what it holds first: this buffer follows it.
        c.HeardOffset = start - c.LatencyBytes;
        c.HeardLimit = c.HandedBytes - c.LatencyBytes;
        c.HeardTime = now;
    }
    // Only what may still be heard is kept (and a little more).
    const int64_t keepFrom = c.HeardOffset - static_cast<int64_t>(bytesPerSecond);
    size_t drop = 0;
    while (drop + 1 < c.Spans.size() && c.Spans[drop].Offset + c.Spans[drop].Bytes < keepFrom) ++drop;
    if (c.Spans.size() - drop > 512) drop = c.Spans.size() - 512;
    c.Spans.erase(c.Spans.begin(), c.Spans.begin() + static_cast<std::ptrdiff_t>(drop));
    c.AudioIdle.store(sound == 0);
}

PlayerCore::Heard PlayerCore::HeardClock(TPlayContext& c, double& clock, int& serial)
{
    const double bytesPerSecond = static_cast<double>(c.SampleRate) * c.Channels * 2;
    std::lock_guard guard(c.AudioClockLock);
    clock = 0;
    serial = -1;
    if (c.Spans.empty() || bytesPerSecond <= 0) return Heard::None;
    // Before the device has played (or written) anything, its first byte is still to come.
    int64_t heard = c.HeardTime != 0 ? c.HeardOffset : -1;
    if (c.HeardTime != 0) {
        const double elapsed = (ff::av_gettime_relative() - c.HeardTime) / 1000000.0;
        heard += static_cast<int64_t>(std::max(0.0, elapsed) * bytesPerSecond);
        heard = std::min(heard, c.HeardLimit);
    }
    // The stretch being heard; before the first one (or in silence before any sound) the clock
    // tells when the first sound will be heard.
    auto it = std::upper_bound(c.Spans.begin(), c.Spans.end(), heard,
                               [](int64_t v, const TSoundSpan& s) { return v < s.Offset; });
    if (it != c.Spans.begin()) {
        const TSoundSpan& s = *std::prev(it);
        if (s.Sound) {
            clock = s.Pts + std::min<int64_t>(heard - s.Offset, s.Bytes) / bytesPerSecond;
            serial = s.Serial;
            return Heard::Sounding;
        }
        if (s.Pts >= 0) {
            clock = s.Pts;
            serial = s.Serial;
            return Heard::Silent;
        }
    }
    for (; it != c.Spans.end(); ++it) {
        if (!it->Sound) continue;
        clock = it->Pts - (it->Offset - heard) / bytesPerSecond;
        serial = it->Serial;
        break;
    }
    return Heard::None;
}

double PlayerCore::AudioClock(TPlayContext& c)
{
    double clock = 0;
    int serial = 0;
    HeardClock(c, clock, serial);
    return clock;
}

double PlayerCore::VideoClock(TPlayContext& c)
{
    if (c.Paused.load()) return c.ShownPts.load();
    // Between pictures the clock runs on, at most to where the next one is due.
    const double since = (ff::av_gettime_relative() - c.ShownPtsTime.load()) / 1000000.0;
    return c.ShownPts.load() + std::clamp(since, 0.0, c.LastDelay.load());
}

void PlayerCore::StartAudio(TPlayContext& c)
{
    if (c.AudioStarted) return;
    const uint32_t device = c.AudioDevice.load();
    if (!device) return;
    c.AudioStarted = true;
    c.AudioStartedTime = ff::av_gettime_relative();
    sdl::SDL_PauseAudioDevice(device, 0);
}

double PlayerCore::MasterClock(TPlayContext& c) { return c.AudioSt ? AudioClock(c) : VideoClock(c); }

void PlayerCore::FlipPauseClocks(TPlayContext& c)
{
    // Run after the paused flag has flipped. Pausing freezes the video clock where it stands;
    // playing again restarts it from there and moves the frame timer past the pause.
    const int64_t now = ff::av_gettime_relative();
    const double since = (now - c.ShownPtsTime.load()) / 1000000.0;
    if (c.Paused.load()) {
        c.ShownPts.store(c.ShownPts.load() + std::clamp(since, 0.0, c.LastDelay.load()));
    } else {
        c.FrameTimer.fetch_add(since);
    }
    c.ShownPtsTime.store(now);
}

}  // namespace quorlane
