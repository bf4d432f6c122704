// Sound: the device, its callback (decoding, conversion to packed 16-bit, volume, mute) and
// the clocks.
#include <algorithm>
#include <cmath>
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

bool PlayerCore::OpenAudioDevice(TPlayContext& c)
{
    AVCodecContext* dec = c.AudioDec.get();
    const int channels = dec->ch_layout.nb_channels;
    SDL_AudioSpec want, have;
    std::memset(&want, 0, sizeof want);
    want.freq = dec->sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels < 1 || channels > 2 ? 2 : channels);
    want.silence = 0;
    want.samples = 1024;
    want.callback = AudioFill;
    want.userdata = &c;
    c.AudioDevice = want.freq > 0 ? sdl::SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0) : 0;
    if (c.AudioDevice == 0) {
        Log(*c.Owner, llError, std::string("SDL_OpenAudio() failed: ") + sdl::SDL_GetError());
        return false;
    }
    c.DeviceBufferBytes = static_cast<int>(have.size);
    c.SampleRate = have.freq;
    c.Channels = have.channels;
    c.SourceFormat = -1;
    c.OutBuffer.assign(288000, 0);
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
        AVChannelLayout outLayout;
        ff::av_channel_layout_default(&outLayout, c.Channels);
        AVChannelLayout inLayout;
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
            ff::av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels ? frame->ch_layout.nb_channels
                                                                                    : dec->ch_layout.nb_channels);
        else
            ff::av_channel_layout_copy(&inLayout, &frame->ch_layout);
        SwrContext* swr = nullptr;
        int r = ff::swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, c.SampleRate, &inLayout,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        ff::av_channel_layout_uninit(&inLayout);
        ff::av_channel_layout_uninit(&outLayout);
        if (r >= 0) r = ff::swr_init(swr);
        if (r < 0) {
            ff::swr_free(&swr);
            const char* from = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
            PlayerCore::Log(*c.Owner, llError,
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
        PlayerCore::Log(*c.Owner, llError, "av_audio_convert() failed");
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
                Log(*c.Owner, llInfo, "avcodec_decode_audio2() failed");
                c.AudioPacketPending = false;
                break;
            }
            double start = c.AudioClockValue;
            if (frame->pts != AV_NOPTS_VALUE) start = frame->pts * av_q2d(c.AudioSt->time_base);
            int bytes = Convert(c, frame);
            const int frameSamples = frame->nb_samples;
            ff::av_frame_unref(frame);
            if (bytes <= 0) continue;
            const double length = bytes / bytesPerSecond;
            if (c.AudioTarget >= 0) {
                // After a seek: sound before the target is decoded and dropped.
                if (start + length <= c.AudioTarget) continue;
                int skip = static_cast<int>((c.AudioTarget - start) * c.SampleRate) * 2 * c.Channels;
                if (skip > 0 && skip < bytes) {
                    std::memmove(c.OutBuffer.data(), c.OutBuffer.data() + skip, bytes - skip);
                    bytes -= skip;
                    start += skip / bytesPerSecond;
                }
                c.AudioTarget = -1;
            }
            (void)frameSamples;
            c.AudioClockValue = start + bytes / bytesPerSecond;
            return bytes;
        }
        if (c.Paused.load()) return -1;
        if (c.AudioQueue.Abort.load()) return -1;
        NodeKind kind;
        double target = -1;
        AVPacket* pkt = c.AudioPacket.get();
        if (QueueGet(c.AudioQueue, pkt, &kind, false, &target) <= 0) return -1;
        if (kind == NodeKind::Flush) {
            ff::avcodec_flush_buffers(dec);
            c.AudioTarget = target;
            c.AudioDrained = false;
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
            Log(*c.Owner, llInfo, "avcodec_decode_audio2() failed");
            continue;
        }
        c.AudioPacketPending = true;
    }
}

void PlayerCore::AudioFill(void* userdata, uint8_t* stream, int len)
{
    auto& c = *static_cast<TPlayContext*>(userdata);
    TCustomPlayer& p = *c.Owner;
    p.audioCallbackTime_.store(ff::av_gettime());
    // SDL2 hands over its buffer as it was: silence first.
    std::memset(stream, 0, static_cast<size_t>(len));
    const double bytesPerSecond = static_cast<double>(c.SampleRate) * c.Channels * 2;
    const int volume = p.audioVolume_.load();
    const bool mute = p.mute_.load();
    int sound = 0;  // bytes of decoded sound handed over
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
            sound += n;
            if (!mute && volume > 0) {
                const uint8_t* src = c.OutBuffer.data() + c.OutIndex;
                if (volume <= AudioVolumeFull)
                    sdl::SDL_MixAudioFormat(stream, src, AUDIO_S16SYS, static_cast<Uint32>(n), volume);
                else
                    MixS16(reinterpret_cast<int16_t*>(stream), reinterpret_cast<const int16_t*>(src), n / 2, volume);
            }
        }
        c.OutIndex += n;
        stream += n;
        len -= n;
    }
    // The clock the listener hears: the first sample handed over now plays from this moment on
    // (the device takes this buffer as the previous one ends), moving in real time through it.
    const int remaining = c.OutSilence ? 0 : c.OutSize - c.OutIndex;
    c.OutPending.store(remaining);
    std::lock_guard guard(c.AudioClockLock);
    c.HeardClock = c.AudioClockValue - (remaining + sound) / bytesPerSecond;
    c.HeardSpan = sound / bytesPerSecond;
    c.HeardTime = ff::av_gettime_relative();
    c.AudioIdle.store(sound == 0);
}

double PlayerCore::AudioClock(TPlayContext& c)
{
    std::lock_guard guard(c.AudioClockLock);
    if (!c.AudioSt) return c.AudioClockValue;
    const double elapsed = (ff::av_gettime_relative() - c.HeardTime) / 1000000.0;
    return c.HeardClock + std::clamp(elapsed, 0.0, c.HeardSpan);
}

double PlayerCore::VideoClock(TPlayContext& c)
{
    if (c.Paused.load()) return c.ShownPts.load();
    return c.ShownPts.load() + (ff::av_gettime_relative() - c.ShownPtsTime.load()) / 1000000.0;
}

void PlayerCore::StartAudio(TPlayContext& c)
{
    if (c.AudioStarted || !c.AudioDevice) return;
    c.AudioStarted = true;
    sdl::SDL_PauseAudioDevice(c.AudioDevice, 0);
}

double PlayerCore::MasterClock(TPlayContext& c) { return c.AudioSt ? AudioClock(c) : VideoClock(c); }

void PlayerCore::FlipPauseClocks(TPlayContext& c)
{
    // Run after the paused flag has flipped. Pausing freezes the video clock where it stands;
    // playing again restarts it from there and moves the frame timer past the pause.
    const int64_t now = ff::av_gettime_relative();
    const double since = (now - c.ShownPtsTime.load()) / 1000000.0;
    if (c.Paused.load()) {
        c.ShownPts.store(c.ShownPts.load() + since);
    } else {
        c.FrameTimer.fetch_add(since);
    }
    c.ShownPtsTime.store(now);
}

}  // namespace quorlane
