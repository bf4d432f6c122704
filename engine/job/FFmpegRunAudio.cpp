// Audio output: decoded samples as packed signed 16-bit, clock keeping with "async" (silence,
// discarding, drift compensation), conversion to the encoder's format, layout and rate, and the
// cutting into encoder frames through the sample FIFO.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"

namespace quorlane {

namespace {

// The largest block handled at once, in bytes of packed 16-bit samples.
constexpr int MaxBlockBytes = 131072;

// Builds and initialises a converter between two layout, format and rate triples, and returns null
// on any allocation or init failure so that the caller decides how to report it. The quality flag
// adds the longer filter settings, which only the encoder-side converter asks for.
SwrContext* NewResampler(const AVChannelLayout* outLayout, AVSampleFormat outFmt, int outRate,
                         const AVChannelLayout* inLayout, AVSampleFormat inFmt, int inRate, bool quality)
{
    // swr_alloc_set_opts2 allocates a new context into this pointer because it starts null.
    SwrContext* swr = nullptr;
    if (ff::swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(outLayout), outFmt, outRate,
                                const_cast<AVChannelLayout*>(inLayout), inFmt, inRate, 0, nullptr) < 0)
        return nullptr;
    // These options must be set before swr_init, which reads them.
    if (quality) {
        ff::av_opt_set_int(swr, "filter_size", 16, 0);
        ff::av_opt_set_int(swr, "phase_shift", 10, 0);
        ff::av_opt_set_int(swr, "linear_interp", 0, 0);
        ff::av_opt_set_double(swr, "cutoff", 0.8, 0);
    }
    // On init failure the half-built context is freed here, so callers never receive it or have to
    // free it.
    if (ff::swr_init(swr) < 0) {
        ff::swr_free(&swr);
        return nullptr;
    }
    return swr;
}

}  // namespace

// Keeps the existing allocation when it already fits samples of the same channel count and format,
// and otherwise frees it and reallocates without ever shrinking. For example, with a capacity of
// 1056, a request for 800 reuses the buffer, while a request for 1200 reallocates it to 1200.
bool TSampleBuffer::Reserve(int samples, int ch, AVSampleFormat fmt)
{
    if (planes && samples <= capacity && ch == channels && fmt == format) return true;
    const int want = std::max(samples, capacity);
    Free();
    if (ff::av_samples_alloc_array_and_samples(&planes, nullptr, ch, want, fmt, 0) < 0) {
        // Cleared so that later Reserve and Free calls see no buffer; Free has already zeroed
        // capacity.
        planes = nullptr;
        return false;
    }
    capacity = want;
    channels = ch;
    format = fmt;
    return true;
}

// planes[0] holds the single sample allocation that all plane pointers share, so it is freed
// before the pointer array itself.
void TSampleBuffer::Free()
{
    if (planes) {
        ff::av_freep(&planes[0]);
        ff::av_freep(&planes);
    }
    capacity = 0;
}

// Converts the frame into ist.samples as packed S16, at the frame's own rate and in a default
// layout for its channel count, and sets ist.sample_count. Returns false for a frame with no
// channels or rate, on a conversion error, or when nothing came out; throws when no converter can
// be built.
bool TCustomFFmpeg::DecodedToS16(TInputStreamState& ist, const AVFrame* frame)
{
    const int channels = frame->ch_layout.nb_channels;
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
    if (channels <= 0 || frame->sample_rate <= 0) return false;
    // The converter is rebuilt whenever the rate, the channel count or the source format changes
    // mid-stream.
    if (!ist.to_s16 || ist.to_s16_rate != frame->sample_rate || ist.to_s16_channels != channels ||
        ist.to_s16_format != fmt) {
        AVChannelLayout layout{};
        ff::av_channel_layout_default(&layout, channels);
        // The input and output rates are equal, so this stage only changes the format and the
        // layout.
        ist.to_s16.reset(NewResampler(&layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout, fmt,
                                      frame->sample_rate, false));
        if (!ist.to_s16)
            throw FFmpegException(Format("Cannot convert %s sample format to %s sample format",
                                         ff::av_get_sample_fmt_name(fmt) ? ff::av_get_sample_fmt_name(fmt) : "none",
                                         "s16"));
        // AudioOutput reads these recorded values as the decoded side's rate and channel count.
        ist.to_s16_rate = frame->sample_rate;
        ist.to_s16_channels = channels;
        ist.to_s16_format = fmt;
        // Outputs fed from this input are rebuilt for the new source.
        for (auto& ost : run_outputs_)
            if (run_inputs_[ost->source_index].get() == &ist) ost->resampler.reset();
    }
    // Reserves room for the frame's samples plus 32; swr_convert is then told it may fill the
    // whole capacity, not just this request.
    if (!ist.samples.Reserve(frame->nb_samples + 32, channels, AV_SAMPLE_FMT_S16))
        throw FFmpegException("av_malloc failed");
    const int got = ff::swr_convert(ist.to_s16.get(), ist.samples.planes, ist.samples.capacity,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    // On a negative result, sample_count keeps the value from the previous frame.
    if (got < 0) return false;
    ist.sample_count = got;
    return got > 0;
}

// Corrects one block of packed S16 samples against the sync source's clock, converts it to the
// encoder's format, pushes it into the output FIFO and encodes whole frames from there.
void TCustomFFmpeg::AudioOutput(TOutputStreamState& ost, TInputStreamState& ist, const uint8_t* data,
                                int sampleCount)
{
    AVCodecContext* enc = ost.encoder;
    const int decChannels = ist.to_s16_channels;
    const int decRate = ist.to_s16_rate;
    const int encChannels = enc->ch_layout.nb_channels;
    if (encChannels != decChannels) ost.needs_resampling = 1;
    // The resampler is built lazily here; DecodedToS16 drops it when the source changes, so it is
    // rebuilt for the new input.
    if (!ost.resampler) {
        // Only a change of rate or channel count goes through the 16-bit intermediate.
        const bool resamples = encChannels != decChannels || decRate != enc->sample_rate;
        if (resamples && ist.to_s16_format != AV_SAMPLE_FMT_S16 && verbosity > 0)
            LogMessage(this, llVerbose, "Warning, using s16 intermediate sample format for resampling");
        AVChannelLayout inLayout{};
        ff::av_channel_layout_default(&inLayout, decChannels);
        ost.resampler.reset(NewResampler(&enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
                                         AV_SAMPLE_FMT_S16, decRate, true));
        if (!ost.resampler)
            throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                         decChannels, decRate, encChannels, enc->sample_rate));
    }

    // For example, 1024 stereo samples make 4096 bytes.
    int size = sampleCount * decChannels * 2;  // bytes of packed 16-bit samples
    const double syncTime = static_cast<double>(ost.sync_source->pts - start_time) / 1000000.0;
    // Samples that are converted but not yet encoded count as output that is already ahead of
    // sync_pts.
    const int64_t buffered = ff::av_audio_fifo_size(ost.audio_fifo.get());
    if (audio_sync != 0) {
        // delta is how many encoder-rate samples the output lags behind the sync clock. Example:
        // at 48000 Hz, a syncTime of 2.0 s, a sync_pts of 94000 and 1000 buffered samples give
        // 96000 - 94000 - 1000 = 1000.
        const double delta = syncTime * enc->sample_rate - static_cast<double>(ost.sync_pts) - buffered;
        // The correction is applied to input samples, so delta is rescaled to the decoded rate.
        // For example, 1000 at 48000 Hz becomes 918.75 at 44100 Hz, which is truncated to 918
        // samples when the byte count is taken.
        const double idelta = delta * decRate / enc->sample_rate;
        int byteDelta = static_cast<int>(idelta) * 2 * decChannels;
        // Gaps of 50 samples or fewer are left alone.
        if (std::fabs(delta) > 50) {
            // A hard correction happens at the start of the stream or when the gap exceeds the
            // drift threshold, measured in seconds. Otherwise only gradual compensation is
            // applied, and only when audio_sync > 1.
            if (ist.is_start || std::fabs(delta) > audio_drift_threshold * enc->sample_rate) {
                if (byteDelta < 0) {
                    // At most the whole block is dropped. If all of it goes, the function returns
                    // before is_start is cleared.
                    byteDelta = std::max(byteDelta, -size);
                    data += -byteDelta;
                    size += byteDelta;
                    if (verbosity > 2)
                        LogMessage(this, llVerbose,
                                   Format("discarding %d audio samples", static_cast<int>(-delta)));
                    if (size <= 0) return;
                    ist.is_start = 0;
                } else {
                    // Silence is capped so that the padded block fits in MaxBlockBytes. When the
                    // cap applies, is_start stays set, so later blocks keep correcting.
                    if (byteDelta + size <= MaxBlockBytes)
                        ist.is_start = 0;
                    else
                        byteDelta = std::max(0, MaxBlockBytes - size);
                    // The silence buffer grows but never shrinks, and is reused across calls.
                    if (silence_buffer_.size() < static_cast<size_t>(byteDelta + size))
                        silence_buffer_.resize(byteDelta + size);
                    std::memset(silence_buffer_.data(), 0, byteDelta);
                    std::memcpy(silence_buffer_.data() + byteDelta, data, size);
                    data = silence_buffer_.data();
                    size += byteDelta;
                    if (verbosity > 2)
                        LogMessage(this, llVerbose,
                                   Format("adding %d audio samples of silence", static_cast<int>(delta)));
                }
            } else if (audio_sync > 1) {
                // The correction is limited to audio_sync samples either way and is spread across
                // enc->sample_rate output samples.
                const int comp = std::clamp(static_cast<int>(delta), -audio_sync, audio_sync);
                if (verbosity > 2)
                    LogMessage(this, llVerbose,
                               Format("compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                                      comp, enc->sample_rate));
                ff::swr_set_compensation(ost.resampler.get(), comp, enc->sample_rate);
            }
        }
    } else {
        // Without sync, sync_pts follows the source clock minus what is buffered.
        ost.sync_pts = static_cast<int64_t>(std::nearbyint(syncTime * enc->sample_rate)) - buffered;
    }

    // Integer division drops any trailing partial sample frame.
    const int inSamples = size / (decChannels * 2);
    // This is the resampler's bound for this input including its delayed samples; 16 more are
    // reserved on top.
    const int capacity = ff::swr_get_out_samples(ost.resampler.get(), inSamples);
    if (capacity < 0 || !ost.converted.Reserve(capacity + 16, encChannels, enc->sample_fmt))
        throw FFmpegException("av_malloc failed");
    const uint8_t* in[1] = {data};
    const int got = ff::swr_convert(ost.resampler.get(), ost.converted.planes, ost.converted.capacity, in, inSamples);
    if (got < 0) {
        if (exit_on_error) throw FFmpegException("av_audio_convert() failed");
        LogMessage(this, llError, "av_audio_convert() failed");
        return;
    }
    // The resampler may keep all of this input inside its filter delay, in which case nothing is
    // queued yet.
    if (got == 0) return;
    if (ff::av_audio_fifo_write(ost.audio_fifo.get(), reinterpret_cast<void**>(ost.converted.planes), got) < got)
        throw FFmpegException("av_fifo_realloc2() failed");
    // An encoder with a fixed frame size gets only full frames here, and the remainder waits for
    // the next block or for FlushAudioFifo. Any other encoder takes everything buffered at once.
    const bool framed = enc->frame_size > 1 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    if (framed) {
        while (ff::av_audio_fifo_size(ost.audio_fifo.get()) >= enc->frame_size)
            EncodeAudioFrame(ost, enc->frame_size);
    } else {
        EncodeAudioFrame(ost, ff::av_audio_fifo_size(ost.audio_fifo.get()));
    }
}

// Encodes `sampleCount` samples from the FIFO as one frame; a frame shorter than the encoder's
// frame size is padded with silence unless the encoder takes a short last frame.
void TCustomFFmpeg::EncodeAudioFrame(TOutputStreamState& ost, int sampleCount)
{
    AVCodecContext* enc = ost.encoder;
    AVFrame* frame = ost.audio_frame.get();
    const bool framed = enc->frame_size > 1 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const bool shortOk = !framed || (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    // A fixed-size encoder without short-last-frame support always gets frame_size samples, with
    // any shortfall filled with silence.
    const int frameSamples = framed && !shortOk ? enc->frame_size : sampleCount;
    // An empty FIFO sends nothing and leaves sync_pts and frame_number unchanged.
    if (sampleCount <= 0) return;
    // The buffer is reused while it is large enough and not shared with the encoder; otherwise it
    // is replaced.
    if (!frame->buf[0] || ost.audio_frame_capacity < frameSamples || ff::av_frame_is_writable(frame) == 0) {
        ff::av_frame_unref(frame);
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        if (ff::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0)
            throw FFmpegException("av_malloc failed");
        // Allocating the largest size seen so far avoids reallocating as the request sizes vary.
        frame->nb_samples = std::max({frameSamples, enc->frame_size, ost.audio_frame_capacity});
        if (ff::av_frame_get_buffer(frame, 0) < 0) throw FFmpegException("av_malloc failed");
        ost.audio_frame_capacity = frame->nb_samples;
    }
    frame->nb_samples = frameSamples;
    const int read = ff::av_audio_fifo_read(ost.audio_fifo.get(), reinterpret_cast<void**>(frame->data), sampleCount);
    // Example: with a frame_size of 1024 and 300 samples read, samples 300 to 1023 are set to
    // silence.
    if (read < frameSamples)
        ff::av_samples_set_silence(frame->extended_data, std::max(read, 0), frameSamples - std::max(read, 0),
                                   enc->ch_layout.nb_channels, enc->sample_fmt);
    // pts is the running sample count. It is advanced by the padded length, so padding also moves
    // the clock forward.
    frame->pts = ost.sync_pts;
    if (ff::avcodec_send_frame(enc, frame) < 0) throw FFmpegException("Audio encoding failed");
    ReceivePackets(ost, &audio_bytes);
    ost.sync_pts += frameSamples;
    ost.frame_number++;
}

// Drains the resampler's delayed samples, encodes full frames, and then encodes one last remainder
// frame before the encoder receives its end of stream.
void TCustomFFmpeg::FlushAudioFifo(TOutputStreamState& ost)
{
    AVCodecContext* enc = ost.encoder;
    // converted.planes stays null until AudioOutput has run, so an output that was never fed skips
    // the drain.
    if (ost.resampler && ost.converted.planes) {
        // Samples still inside the resampler's filter.
        const int got = ff::swr_convert(ost.resampler.get(), ost.converted.planes, ost.converted.capacity, nullptr, 0);
        if (got > 0) ff::av_audio_fifo_write(ost.audio_fifo.get(), reinterpret_cast<void**>(ost.converted.planes), got);
    }
    const bool framed = enc->frame_size > 1 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    while (framed && ff::av_audio_fifo_size(ost.audio_fifo.get()) >= enc->frame_size)
        EncodeAudioFrame(ost, enc->frame_size);
    EncodeAudioFrame(ost, ff::av_audio_fifo_size(ost.audio_fifo.get()));
}

// For each encoded audio output of the group, drains the resampler and, when the next group's
// output shares the encoder, moves the leftover FIFO samples into it. Returns the latest sync_pts
// plus buffered samples across these outputs, in seconds.
double TCustomFFmpeg::CarryAudioToNextGroup(int group)
{
    double fedUntil = 0.0;
    const int outputs = static_cast<int>(run_outputs_.size());
    // Group g covers the indices from g*run_group_size_ up to (g+1)*run_group_size_, capped at the
    // output count.
    for (int n = group * run_group_size_; n < (group + 1) * run_group_size_ && n < outputs; n++) {
        TOutputStreamState& ost = *run_outputs_[n];
        if (ost.copy || !ost.encoding_needed || !ost.encoder || ost.encoder->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVCodecContext* enc = ost.encoder;
        if (ost.resampler && ost.converted.planes) {
            const int got =
                ff::swr_convert(ost.resampler.get(), ost.converted.planes, ost.converted.capacity, nullptr, 0);
            if (got > 0 &&
                ff::av_audio_fifo_write(ost.audio_fifo.get(), reinterpret_cast<void**>(ost.converted.planes), got) < got)
                throw FFmpegException("av_fifo_realloc2() failed");
        }
        const int left = ff::av_audio_fifo_size(ost.audio_fifo.get());
        // The next file's samples follow this remainder, so the shared encoder's clock only rises.
        if (enc->sample_rate > 0)
            fedUntil = std::max(fedUntil, static_cast<double>(ost.sync_pts + left) / enc->sample_rate);
        // The last group, or an empty FIFO, has nothing to carry over.
        if (n + run_group_size_ >= outputs || left <= 0) continue;
        TOutputStreamState& next = *run_outputs_[n + run_group_size_];
        if (next.encoder != enc || !next.audio_fifo) continue;
        // converted is reused as the transfer buffer and is grown to hold every leftover sample.
        if (!ost.converted.Reserve(left, enc->ch_layout.nb_channels, enc->sample_fmt))
            throw FFmpegException("av_malloc failed");
        const int read = ff::av_audio_fifo_read(ost.audio_fifo.get(), reinterpret_cast<void**>(ost.converted.planes), left);
        if (read > 0 &&
            ff::av_audio_fifo_write(next.audio_fifo.get(), reinterpret_cast<void**>(ost.converted.planes), read) < read)
            throw FFmpegException("av_fifo_realloc2() failed");
    }
    return fedUntil;
}

}  // namespace quorlane
