// Input file opening: demuxer parameters from the options so far, open and probe, per-stream
// preparation, and the per-input reset.
#include <cmath>
#include <mutex>

#include "DisplayRotation.h"
#include "FFmpeg.h"
#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace quorlane {
namespace {

// Flags 0 means an existing entry with the same key is replaced, so a later value wins over
// PendingFormatPrivateOptions.
void SetEntry(AVDictionary** dict, const char* key, const std::string& value)
{
    ff::av_dict_set(dict, key, value.c_str(), 0);
}

// The demuxer's own channel-layout text for a channel count ("mono", "stereo", ...).
std::string LayoutText(int channels)
{
    // The default layout for the count is described into a zeroed 64-byte buffer, so the text
    // holds at most 63 characters; the layout is uninitialised before returning.
    AVChannelLayout layout{};
    ff::av_channel_layout_default(&layout, channels);
    char text[64] = {};
    ff::av_channel_layout_describe(&layout, text, sizeof text);
    ff::av_channel_layout_uninit(&layout);
    return text;
}

}  // namespace

// Called after every open attempt, whether it succeeds or fails, so forced codecs, formats and the
// channel given before one input do not carry over to the next; sizes, rates and the other fields
// stay.
void TCustomFFmpeg::ResetPerInput()
{
    video_codec.reset();
    audio_codec.reset();
    subtitle_codec.reset();
    input_format = nullptr;
    output_format = nullptr;
    video_channel = 0;
}

void TCustomFFmpeg::OpenInputFile(const std::string& fileName)
{
    // Throwing form of OpenInput: the path goes through the wide form and a false result becomes
    // an FFmpegException carrying ErrorText.
    if (!OpenInput(SystemToWide(fileName))) throw FFmpegException(ErrorText);
}

bool TCustomFFmpeg::OpenInput(const std::wstring& FileName)
{
    // Narrow form of the path, used only in messages.
    const std::string displayName = WideToSystem(FileName);
    // The lists have room for MAX_FILES inputs; one more is refused before anything is touched.
    if (input_count >= MAX_FILES) {
        ErrorText = Format("%s: Cannot open more than %d input files.", displayName.c_str(), MAX_FILES);
        ResetPerInput();
        return false;
    }

    // prepared owns the new context until it is handed to the open helper below.
    FormatContextPtr prepared(ff::avformat_alloc_context());
    if (!prepared) throw FFmpegException("avformat_alloc_context failed");
    // fail records the message, clears the per-input options and returns false, so each exit is
    // written as return fail(...).
    auto fail = [&](const std::string& text) {
        ErrorText = text;
        ResetPerInput();
        return false;
    };

    // The old format parameters are demuxer options in 5.1; entries nobody takes are dropped.
    AVDictionary* rawOptions = PendingFormatPrivateOptions();
    // sample_rate is always passed; the other keys are added only when the option was given.
    SetEntry(&rawOptions, "sample_rate", std::to_string(sample_rate));
    if (channels > 0) SetEntry(&rawOptions, "ch_layout", LayoutText(channels));
    if (frame_rate.num != 0 && frame_rate.den != 0)
        SetEntry(&rawOptions, "framerate", Format("%d/%d", frame_rate.num, frame_rate.den));
    // The size passed to the demuxer includes the padding, so -s 640x480 with padtop 8 and
    // padbottom 8 becomes "640x496".
    const int width = frame_width + pad_left + pad_right;
    const int height = frame_height + pad_top + pad_bottom;
    if (width > 0 && height > 0) SetEntry(&rawOptions, "video_size", Format("%dx%d", width, height));
    if (pixel_format >= 0)
        if (const char* name = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixel_format)))
            SetEntry(&rawOptions, "pixel_format", name);
    if (video_channel != 0) SetEntry(&rawOptions, "channel", std::to_string(video_channel));
    if (tv_standard) SetEntry(&rawOptions, "standard", *tv_standard);
    if (loop_input) SetEntry(&rawOptions, "loop", "1");  // image sequences only
    DictionaryPtr options(rawOptions);

    // Forced decoders by name: the ids the demuxer gives its streams.
    AVCodecID videoId = AV_CODEC_ID_NONE, audioId = AV_CODEC_ID_NONE, subtitleId = AV_CODEC_ID_NONE;
    // An unknown forced name fails the open before the file is touched, with the message already
    // in ErrorText.
    if (!FindCodec(video_codec.value_or(""), AVMEDIA_TYPE_VIDEO, false, videoId)) return fail(ErrorText);
    if (!FindCodec(audio_codec.value_or(""), AVMEDIA_TYPE_AUDIO, false, audioId)) return fail(ErrorText);
    if (!FindCodec(subtitle_codec.value_or(""), AVMEDIA_TYPE_SUBTITLE, false, subtitleId)) return fail(ErrorText);
    // pgmyuv_mode overrides any forced video decoder id.
    if (pgmyuv_mode) videoId = AV_CODEC_ID_PGMYUV;
    AVFormatContext* ic = prepared.get();
    ic->video_codec_id = videoId;
    ic->audio_codec_id = audioId;
    ic->subtitle_codec_id = subtitleId;
    // The format-context options recorded for decoding are copied onto the context before it is
    // opened.
    CopyContextOptions(option_contexts_, ic, option_contexts_.format, OPT_DECODING);
    ic->flags |= AVFMT_FLAG_NONBLOCK;

    // Open; the helper frees the prepared context when it fails.
    ic = prepared.release();
    // The dictionary goes in and out: the helper leaves only the entries the demuxer did not take,
    // and options takes them back so they are freed.
    AVDictionary* rawLeft = options.release();
    int r = OpenLibraryInput(&ic, ToLibraryName(FileName), input_format, &rawLeft);
    options.reset(rawLeft);
    if (r < 0) return fail(OpenErrorText(FileName, r));
    LibraryInputPtr input(ic);

    // With a program chosen, every other program is discarded; 0 keeps them all.
    if (program_id != 0)
        for (unsigned i = 0; i < ic->nb_programs; ++i)
            if (ic->programs[i]->id != program_id) ic->programs[i]->discard = AVDISCARD_ALL;

    {
        // Stream probing runs under CodecLock, the same lock held by the other users of it, so it
        // never runs alongside them.
        std::lock_guard<std::mutex> hold(CodecLock());
        r = ff::avformat_find_stream_info(ic, nullptr);
    }
    // A failed probe ends the open only when verbosity is 0 or higher; with a negative verbosity
    // the open goes on with whatever was found.
    if (r < 0 && verbosity >= 0) {
        const std::string text = Format("%s: could not find codec parameters", displayName.c_str());
        LogMessage(this, llVerbose, text);
        return fail(text);
    }
    // One decoder slot per stream: a file with more streams than the list has room for is refused.
    if (forced_decoder_count + static_cast<int>(ic->nb_streams) > MAX_STREAM_MAPS)
        return fail(Format("%s: Too many streams (the job holds at most %d input streams).", displayName.c_str(),
                           MAX_STREAM_MAPS));

    // Microseconds: -ss 10 (10,000,000) on a file whose start_time is 1,400,000 seeks to
    // 11,400,000.
    int64_t timestamp = start_time;
    if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
    // The seek lands on a keyframe at or before the start; what lies before it is decoded and dropped.
    input_start_cuts[input_count] = AV_NOPTS_VALUE;
    input_start_skips[input_count] = start_time;
    if (start_time != 0) input_start_cuts[input_count] = copy_ts ? input_ts_offset + timestamp : input_ts_offset;
    if (start_time != 0) {
        if (ff::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
            LogMessage(this, llWarning,
                       Format("%s: could not seek to position %0.3f", displayName.c_str(), timestamp / 1e6));
        // start_time is cleared so -ss applies only to the input it preceded.
        start_time = 0;
    }

    // firstSlot marks where this file's decoder slots begin, so a failure rolls back only the
    // slots it added.
    const int firstSlot = forced_decoder_count;
    try {
        for (unsigned i = 0; i < ic->nb_streams; ++i) PrepareInputStream(ic, static_cast<int>(i));
    } catch (...) {
        for (int k = firstSlot; k < forced_decoder_count; ++k) forced_decoders[k] = nullptr;
        forced_decoder_count = firstSlot;
        ResetPerInput();
        throw;
    }

    // RecordingTimeMs only grows to the longest input: a length of 90,500,000 µs gives 90500 ms,
    // and values past INT32_MAX are clamped.
    if (const int64_t length = PlayLength(ic, dts_delta_threshold); length != AV_NOPTS_VALUE) {
        const int64_t ms = length / 1000;
        if (RecordingTimeMs < ms) RecordingTimeMs = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
    }
    // Without copy_ts the start is subtracted, so with itsoffset 0 and the 11,400,000 start above
    // the offset is -11,400,000 and output timestamps begin near zero.
    input_ts_offsets[input_count] = copy_ts ? input_ts_offset : input_ts_offset - timestamp;
    if (verbosity >= 0) ff::av_dump_format(ic, input_count, ic->url, 0);
    // The context is stored, and input_count raised, only after every step above has succeeded.
    input_contexts[input_count].reset(input.release());
    ++input_count;
    ResetPerInput();
    return true;
}

void TCustomFFmpeg::PrepareInputStream(AVFormatContext* ic, int index)
{
    // Every case except default appends exactly one forced_decoders slot, keeping the slot numbers
    // in line with stream order across inputs.
    AVStream* st = ic->streams[index];
    AVCodecParameters* par = st->codecpar;
    // The job's decoders are created by the run from the stream's parameters with thread_count.
    auto forcedDecoder = [](const TLibText& name) -> const AVCodec* {
        return name ? ff::avcodec_find_decoder_by_name(name->c_str()) : nullptr;
    };
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // Only a native-order layout has a channel mask; any other order records 0.
        channel_layout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(par->ch_layout.u.mask) : 0;
        channels = par->ch_layout.nb_channels;
        sample_rate = par->sample_rate;
        // The given flags are cleared because these values now come from the file, not from -ar or
        // -ac.
        sample_rate_given = false;
        channels_given = false;
        sample_format = par->format;
        forced_decoders[forced_decoder_count++] = forcedDecoder(audio_codec);
        if (no_audio) st->discard = AVDISCARD_ALL;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        // A display matrix that turns the picture a quarter makes the output picture portrait.
        const int rotation = no_autorotate ? 0 : StreamDisplayRotation(st);
        // A rotation is recorded only for stream indexes below MAX_STREAMS.
        if (index < MAX_STREAMS) input_rotations[input_count][index] = rotation;
        const bool swapped = RotationSwapsSides(rotation);
        // For a quarter turn the sides swap, so a 1920x1080 stream turned 90 degrees gives
        // frame_width 1080 and frame_height 1920, and the sample aspect is inverted to match.
        frame_height = swapped ? par->width : par->height;
        frame_width = swapped ? par->height : par->width;
        // The stream's sample aspect is preferred; the codec parameters' value is used when the
        // stream's numerator is 0.
        AVRational sar = st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
        if (swapped && sar.num != 0 && sar.den != 0) sar = av_inv_q(sar);
        aspect_ratio = InputAspectRatio(frame_width, frame_height, sar.den != 0 ? av_q2d(sar) : 0.0);
        // An unknown pixel format is written back into the stream parameters as yuv420p, not only
        // into pixel_format.
        if (par->format == AV_PIX_FMT_NONE) par->format = AV_PIX_FMT_YUV420P;
        pixel_format = par->format;
        // 5.1 keeps no codec time base for demuxed streams; the average rate plays its part.
        const AVRational avg = st->avg_frame_rate, real = st->r_frame_rate;
        if (avg.num != 0 && avg.den != 0 && real.num != 0 && real.den != 0 && av_cmp_q(avg, real) != 0 && verbosity >= 0)
            LogMessage(this, llInfo,
                       Format("Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                              "%2.2f (%d/%d)",
                              index, av_q2d(avg), avg.num, avg.den, av_q2d(real), real.num, real.den));
        // The job's frame rate is taken from r_frame_rate even when the average rate differs.
        frame_rate = real;
        forced_decoders[forced_decoder_count++] = forcedDecoder(video_codec);
        // -vn discards all video packets; otherwise a non-zero -vdt value is used as the discard
        // level itself.
        if (no_video) st->discard = AVDISCARD_ALL;
        else if (video_discard != 0) st->discard = static_cast<AVDiscard>(video_discard);
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        forced_decoders[forced_decoder_count++] = forcedDecoder(subtitle_codec);
        if (no_subtitles) st->discard = AVDISCARD_ALL;
        break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
        // Streams that are never decoded still take a slot, holding null.
        forced_decoders[forced_decoder_count++] = nullptr;
        break;
    default:
        throw FFmpegException("invalid codec_type");
    }
}

// Display ratio from the sizes and sample aspect, for example 720x576 with a sample aspect of
// 16/15 gives 720 × 1.0667 / 576 ≈ 1.333.
double TCustomFFmpeg::InputAspectRatio(int width, int height, double sampleAspect)
{
    // Not width * height: a file can declare sizes whose product overflows (or wraps to 0).
    if (width != 0 && height != 0) return sampleAspect != 0.0 ? width * sampleAspect / height : static_cast<double>(width) / height;
    // With a zero side the sample aspect itself is returned, or 4/3 when that is 0 too.
    return sampleAspect == 0.0 ? 4.0 / 3.0 : sampleAspect;
}

void TCustomFFmpeg::ReleaseInputFiles()
{
    // Each stored context is released; the MAX_FILES bound keeps the loop inside the array
    // whatever input_count holds.
    for (int i = 0; i < input_count && i < MAX_FILES; ++i) input_contexts[i].reset();
    input_count = 0;
}

}  // namespace quorlane
