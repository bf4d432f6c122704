// Output file and stream creation: muxer choice, stream kinds, one job-owned encoder context per
// output stream (the settings consumed at creation), metadata, the file itself.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <sys/stat.h>

#include "FFmpeg.h"
#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"
#include "TwoPassLog.h"
#include "UnicodeProtocol.h"

namespace quorlane {
namespace {

using EncoderPtr = CodecContextPtr;

// Seconds as whole microseconds for an int field of the muxer, held inside the int range.
int MicrosecondsInt(double seconds)
{
    // 0.5 s gives 500000. 3000 s gives 3e9, which is clamped to INT32_MAX. NaN gives 0. The
    // fractional part is truncated toward zero.
    const double us = seconds * 1000000.0;
    if (std::isnan(us)) return 0;
    if (us >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (us <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int>(us);
}

// True when the filter chain changes the picture size: an item named crop, rotate, scale or
// transpose.
bool ChainResizes(const std::string& chain)
{
    // The chain is lowercased and split at commas, and each item's name is the text before '='.
    // Each name is wrapped in commas before the search, so "crop" matches but "cropdetect" does
    // not. "Scale=640:480,hflip" is true.
    std::string lower;
    for (char c : chain) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t start = 0;
    // Using <= lets an empty last item after a trailing comma be examined too. The break on npos
    // is what ends the loop.
    while (start <= lower.size()) {
        size_t end = lower.find(',', start);
        std::string item = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string name = item.substr(0, item.find('='));
        if (!name.empty() && std::strstr(",crop,rotate,scale,transpose,", ("," + name + ",").c_str())) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// 5.1's image2 muxer writes numbered files but no longer flags that it needs a number.
bool NeedsFrameNumber(const AVOutputFormat* fmt)
{
    return (fmt->flags & AVFMT_NEEDNUMBER) != 0 || std::strcmp(fmt->name, "image2") == 0;
}

// Seconds since the epoch, formatted in UTC. The fractional field is always written as zeros.
std::string CreationTime(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[40] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &parts);
    return text;
}

// The rates a container can declare for an audio codec; empty when it takes any.
std::vector<int> ContainerRates(const AVOutputFormat* format, AVCodecID id)
{
    // Only these containers restrict audio rates; every other format or a null format answers an
    // empty list.
    const std::string name = format ? format->name : "";
    // SWF stores only MP3, FLV has a two-bit rate field for it: 11, 22 or 44 kHz.
    if (name == "swf" || name == "avm2" || (name == "flv" && id == AV_CODEC_ID_MP3)) return {44100, 22050, 11025};
    return {};
}

// {44100, 22050} gives "44100, 22050"; an empty list gives an empty string.
std::string RateList(const std::vector<int>& rates)
{
    std::string text;
    for (int r : rates) text += (text.empty() ? "" : ", ") + std::to_string(r);
    return text;
}

// Walks a zero-terminated list; a null list never contains the rate.
bool ListsRate(const int* rates, int rate)
{
    for (const int* r = rates; r && *r; ++r)
        if (*r == rate) return true;
    return false;
}

// Fits the rate and channel count to what the encoder and the container take: a value the user
// did not give becomes the nearest accepted one (more than two channels become stereo), a value
// the user gave that cannot work is refused with the reason. Answers the refusal, empty if fitted.
std::string FitAudio(const AVCodec* codec, AVCodecID id, const AVOutputFormat* format, int& rate, bool rateGiven,
                     int& channels, bool channelsGiven)
{
    std::string container = format && format->name ? format->name : "the format";
    for (char& c : container) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string encoder = codec ? Format("The %s encoder", codec->name) : std::string("The encoder");
    const std::vector<int> containerRates = ContainerRates(format, id);
    // Filled from the encoder's list, keeping only the rates the container also takes. When the
    // encoder lists nothing, or nothing survives, the container's own list is used. When both are
    // empty, the rate is unconstrained.
    std::vector<int> rates;  // what both take
    if (codec && codec->supported_samplerates) {
        for (const int* r = codec->supported_samplerates; *r; ++r)
            if (containerRates.empty() || std::find(containerRates.begin(), containerRates.end(), *r) != containerRates.end())
                rates.push_back(*r);
    }
    if (rates.empty()) rates = containerRates;
    if (!rates.empty() && std::find(rates.begin(), rates.end(), rate) == rates.end()) {
        // A given rate that is not accepted is refused. If the encoder alone would take the rate,
        // the container is named as the reason; otherwise the encoder is.
        if (rateGiven) {
            const bool encoderTakes = !codec || !codec->supported_samplerates || ListsRate(codec->supported_samplerates, rate);
            if (encoderTakes)
                return Format("%s cannot carry %s audio at %d Hz; choose from %s Hz", container.c_str(),
                              codec ? codec->name : "this", rate, RateList(rates).c_str());
            return Format("%s does not take %d Hz; choose from %s Hz", encoder.c_str(), rate, RateList(rates).c_str());
        }
        // With {44100, 22050, 11025} and 32000, the distances are 12100, 9950 and 20975, so 22050
        // is chosen. At 33075, 44100 and 22050 are both 11025 away, and the tie goes to the higher
        // rate, 44100.
        int nearest = rates[0];
        for (int r : rates) {
            const int d = std::abs(r - rate), best = std::abs(nearest - rate);
            if (d < best || (d == best && r > nearest)) nearest = r;
        }
        rate = nearest;
    }
    // When the encoder lists layouts, the cap becomes its largest channel count, and listed
    // records whether the exact requested count appears among them.
    int most = containerRates.empty() ? INT32_MAX : 2;  // both containers flag only mono or stereo
    bool listed = true;
    if (codec && codec->ch_layouts) {
        int encoderMost = 0;
        listed = false;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
            listed = listed || l->nb_channels == channels;
            encoderMost = std::max(encoderMost, l->nb_channels);
        }
        most = std::min(most, encoderMost);
    }
    if (channels > most || !listed) {
        if (channelsGiven)
            return Format("%s takes at most %d channels, not %d", codec ? encoder.c_str() : container.c_str(), most,
                          channels);
        // A count the user did not give is only lowered to the cap, so 6 channels with a cap of 2
        // become 2.
        channels = std::min(channels, most);
    }
    return std::string();
}

// Why an output file could not be created, in the user's terms.
std::string OutputOpenReason(const std::string& libraryName, int code)
{
    // For a missing path, the parent folder is checked with stat after any Unicode library prefix
    // is removed. "out.mp4" checks ".", and "/x.mp4" checks "/". If the folder exists, the code
    // falls through to the general error text.
    if (code == AVERROR(ENOENT)) {
        std::string path = IsUnicodeLibraryName(libraryName) ? libraryName.substr(UnicodePrefixLength) : libraryName;
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return Format("the folder '%s' does not exist", folder.c_str());
    }
    if (code == AVERROR(EACCES) || code == AVERROR(EPERM)) return "permission denied";
    if (code == AVERROR(EISDIR)) return "it is a folder";
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff::av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// Groups have the form "start,end,q" and are separated by '/'. A positive q is a fixed qscale with
// factor 1. Zero or a negative q gives qscale 0 and a factor of -q/100, so "10,20,5/30,40,-150"
// yields factors 1.0 and 1.5. An empty text throws, because the first number already ends at the
// terminator.
std::vector<RcOverride> TCustomFFmpeg::ParseRcOverride(const std::string& text)
{
    std::vector<RcOverride> entries;
    const char* p = text.c_str();
    while (p) {
        int values[3] = {};
        for (int k = 0; k < 3; ++k) {
            char* end = nullptr;
            values[k] = static_cast<int>(std::strtol(p, &end, 10));
            p = end;
            if (k < 2) {
                if (end == nullptr || *end == '\0') throw FFmpegException("error parsing rc_override");
                // Exactly one character is skipped after each of the first two numbers, so
                // "10x20x5" parses the same as "10,20,5".
                ++p;  // the separator, whatever character it is
            }
        }
        RcOverride e{};
        e.start_frame = values[0];
        e.end_frame = values[1];
        if (values[2] > 0) {
            e.qscale = values[2];
            e.quality_factor = 1.0f;
        } else {
            e.qscale = 0;
            e.quality_factor = -values[2] / 100.0f;
        }
        entries.push_back(e);
        // After the third number, the next group starts after the next '/'. Without one, the loop
        // ends.
        p = std::strchr(p, '/');
        if (p) ++p;
    }
    return entries;
}

// On failure, the message that OpenOutput left in ErrorText is thrown.
void TCustomFFmpeg::OpenOutputFile(const std::string& fileName)
{
    if (OpenOutput(SystemToWide(fileName), false) < 0) throw FFmpegException(ErrorText);
}

// Answers the new output count, or -1 with ErrorText set. The checks that cannot leave state
// behind come first; then streams are created, the context is listed, and the file is opened. Each
// later failure goes through fail, which undoes the listing, the stream slots and the encoder
// choices, and forgets the format choices.
int TCustomFFmpeg::OpenOutput(const std::wstring& FileName, bool JoinInputs)
{
    const std::string displayName = WideToSystem(FileName);
    LibraryOutputPtr oc;
    int slot = -1;  // the output slot once the context is listed
    const int encodersBefore = chosen_encoder_count;
    auto fail = [&](const std::string& text) {
        ErrorText = text;
        // slot is set only once the context is listed, so failures before that point do not touch
        // output_count.
        if (slot >= 0) {
            output_contexts[slot] = nullptr;
            --output_count;
        }
        // The streams of a context that is dropped must not keep encoder slots or settings.
        if (oc)
            for (unsigned i = 0; i < oc->nb_streams && i < MAX_STREAMS && output_count < MAX_FILES; ++i)
                ReleaseOutputStreamSlot(output_count, static_cast<int>(i));
        for (int k = encodersBefore; k < chosen_encoder_count; ++k) chosen_encoders[k] = nullptr;
        chosen_encoder_count = encodersBefore;
        output_format = nullptr;
        input_format = nullptr;
        return -1;
    };

    // JoinMode is set only after a successful join, so any later output is refused.
    if (JoinMode) return fail("Cannot join more than one output file.");
    if (!filter_chain.empty() && crop_left + crop_right + crop_top + crop_bottom != 0)
        return fail("Cannot enable crop options and filters at the same time.");
    if (pad_left + pad_right + pad_top + pad_bottom != 0 && ChainResizes(filter_chain))
        return fail("Cannot enable pad options and the filters which resize frame at the same time. (crop, rotate, "
                    "scale, transpose, etc.)");
    // The lists have room for MAX_FILES outputs (join mode lists one context once per input).
    const int slotsNeeded = JoinInputs && input_count > 1 ? input_count : 1;
    if (output_count + slotsNeeded > MAX_FILES)
        return fail(Format("%s: Cannot open more than %d output files.", displayName.c_str(), MAX_FILES));
    UseFilters = !filter_chain.empty();

    const std::string libraryName = ToLibraryName(FileName);
    // Writing starts by truncating the file, so an output that is one of the inputs would
    // destroy the source before a single packet is read.
    for (int i = 0; i < input_count && i < MAX_FILES; ++i)
        if (input_contexts[i] && input_contexts[i]->url && SameLibraryFile(libraryName, input_contexts[i]->url))
            return fail(Format("Output file '%s' is the input file '%s': an input is never written over, choose "
                               "another output name",
                               displayName.c_str(), WideToSystem(FromLibraryName(input_contexts[i]->url)).c_str()));
    // A format chosen earlier by option is kept; otherwise it is guessed from the file name.
    if (!output_format) {
        output_format = ff::av_guess_format(nullptr, libraryName.c_str(), nullptr);
        if (!output_format) return fail(Format("Unable to find a suitable output format for '%s'", displayName.c_str()));
    }
    // Allocated for the chosen muxer, so that its private options (preload, loop) exist.
    AVFormatContext* raw = nullptr;
    if (ff::avformat_alloc_output_context2(&raw, output_format, nullptr, libraryName.c_str()) < 0 || !raw)
        throw FFmpegException("avformat_alloc_context failed");
    oc.reset(raw);
    // No "ffm" muxer exists in 5.1, so a server feed never supplies the streams.

    bool useVideo = output_format->video_codec != AV_CODEC_ID_NONE || video_copy || video_codec;
    // A kind is wanted when the muxer has a default codec for it or the user chose a codec or
    // copy. When there are inputs, an input must also carry that kind. In join mode, only the
    // first input is examined.
    bool useAudio = output_format->audio_codec != AV_CODEC_ID_NONE || audio_copy || audio_codec;
    bool useSubtitle = output_format->subtitle_codec != AV_CODEC_ID_NONE || subtitle_copy || subtitle_codec;
    if (input_count > 0) {
        bool hasVideo = false, hasAudio = false, hasSubtitle = false;
        try {
            for (int i = 0; i < (JoinInputs ? 1 : input_count); ++i) {
                const AVFormatContext* ic = input_contexts[i];
                for (unsigned s = 0; ic && s < ic->nb_streams; ++s) {
                    switch (ic->streams[s]->codecpar->codec_type) {
                    case AVMEDIA_TYPE_VIDEO: hasVideo = true; break;
                    case AVMEDIA_TYPE_AUDIO: hasAudio = true; break;
                    case AVMEDIA_TYPE_SUBTITLE: hasSubtitle = true; break;
                    case AVMEDIA_TYPE_DATA:
                    case AVMEDIA_TYPE_ATTACHMENT:
                    case AVMEDIA_TYPE_UNKNOWN: break;
                    // Any other media type is refused; the catch below reports it through fail.
                    default: throw FFmpegException("invalid codec_type of input file");
                    }
                }
            }
        } catch (const FFmpegException& e) {
            return fail(Format("check_audio_video_sub_inputs fail: %s", e.what()));
        }
        useVideo = useVideo && hasVideo;
        useAudio = useAudio && hasAudio;
        useSubtitle = useSubtitle && hasSubtitle;
    }
    // The no_* switches win over everything above.
    if (no_audio) useAudio = false;
    if (no_video) useVideo = false;
    if (no_subtitles) useSubtitle = false;

    // Names the step in progress so the error message tells which stream creation threw.
    const char* creating = "new_video_stream fail: %s";
    try {
        if (useVideo) NewVideoStream(oc.get());
        creating = "new_audio_stream fail: %s";
        if (useAudio) NewAudioStream(oc.get());
        creating = "new_subtitle_stream fail: %s";
        if (useSubtitle) NewSubtitleStream(oc.get());
    } catch (const FFmpegException& e) {
        return fail(Format(creating, e.what()));
    }

    // 5.1 keeps the creation time as a tag; the muxers' key conversion tables are gone.
    if (output_timestamp != 0)
        ff::av_dict_set(&oc->metadata, "creation_time", CreationTime(output_timestamp).c_str(), 0);
    // Entries are taken from the back and a repeated key is overwritten, so for duplicate keys the
    // value given first is the one that remains.
    while (!metadata.empty()) {
        ff::av_dict_set(&oc->metadata, metadata.back().key.c_str(), metadata.back().value.c_str(), 0);
        metadata.pop_back();
    }

    // Listed before the remaining checks so that fail can unlist it.
    slot = output_count;
    output_contexts[output_count++] = oc.get();

    // A muxer that writes numbered files needs a number pattern in the name; without one, the open
    // error for EDOM is reported.
    if (NeedsFrameNumber(output_format) && ff::av_filename_number_test(oc->url) == 0)
        return fail(OpenErrorText(FromLibraryName(oc->url), AVERROR(EDOM)));
    // Once the caller gives the output up (a stop that deletes it), every write fails at once.
    oc->interrupt_callback.callback = [](void* job) { return static_cast<TCustomFFmpeg*>(job)->Abandoning() ? 1 : 0; };
    oc->interrupt_callback.opaque = this;
    // An existing file is overwritten without a question.
    if (int r = OpenLibraryOutput(oc.get()); r < 0)
        return fail(Format("Could not open '%s': %s", displayName.c_str(), OutputOpenReason(libraryName, r).c_str()));
    // The muxer checks its parameters when the run writes the header (avformat_write_header).

    const int64_t preload = MicrosecondsInt(mux_preload);
    // The values are clamped to the int range by MicrosecondsInt. Setting an option that the muxer
    // lacks has no effect.
    ff::av_opt_set_int(oc.get(), "preload", preload, AV_OPT_SEARCH_CHILDREN);  // mpeg-family muxers only
    oc->max_delay = MicrosecondsInt(mux_max_delay);
    ff::av_opt_set_int(oc.get(), "loop", loop_output, AV_OPT_SEARCH_CHILDREN);  // gif only
    // Marks the context non-blocking. Afterwards the format option context is copied in.
    oc->flags |= AVFMT_FLAG_NONBLOCK;
    CopyContextOptions(option_contexts_, oc.get(), option_contexts_.format, OPT_ENCODING);

    // The recording time is the sum of the known input lengths, each divided by 1000. Inputs of
    // unknown length are skipped. A total of 0 becomes -1, and totals are capped at INT32_MAX.
    // Rows 1..n-1 then repeat the same context.
    if (JoinInputs && input_count > 1) {
        JoinMode = true;
        int64_t total = 0;
        for (int i = 0; i < input_count; ++i)
            if (const int64_t length = PlayLength(input_contexts[i], dts_delta_threshold); length != AV_NOPTS_VALUE)
                total += length / 1000;
        RecordingTimeMs = total == 0 ? -1 : total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
        for (int i = 1; i < input_count; ++i) output_contexts[output_count++] = oc.get();
    }
    // From here ownership belongs to output_contexts. The format choices are cleared so the next
    // output starts unset.
    oc.release();  // listed: ReleaseOutputFiles closes it
    output_format = nullptr;
    input_format = nullptr;
    return output_count;
}

// An unlisted context gets output_count, the row a context that is being built will take.
int TCustomFFmpeg::OutputRowOf(const AVFormatContext* oc) const
{
    for (int i = 0; i < output_count && i < MAX_FILES; ++i)
        if (output_contexts[i] == oc) return i;
    return output_count;  // being created: it takes the next slot
}

// Refuses a full row, a file with MAX_STREAMS streams, or MAX_STREAM_MAPS output streams overall.
// The stream id is set to its index. A null return from the library is handed back for the caller
// to check.
AVStream* TCustomFFmpeg::AddOutputStream(AVFormatContext* oc, int& row)
{
    row = OutputRowOf(oc);
    if (row >= MAX_FILES || oc->nb_streams >= static_cast<unsigned>(MAX_STREAMS))
        throw FFmpegException(Format("Cannot add more than %d streams to an output file", MAX_STREAMS));
    if (chosen_encoder_count >= MAX_STREAM_MAPS)
        throw FFmpegException(Format("Cannot create more than %d output streams", MAX_STREAM_MAPS));
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    if (st) st->id = st->index;
    return st;
}

// Out-of-range rows or indexes are ignored. Otherwise the encoder context, the copy flag and the
// bitstream filters are cleared.
void TCustomFFmpeg::ReleaseOutputStreamSlot(int row, int index)
{
    if (row < 0 || row >= MAX_FILES || index < 0 || index >= MAX_STREAMS) return;
    output_codecs[row][index].reset();  // with its pass-2 statistics, under CodecLock
    output_copy[row][index] = false;
    bitstream_filters[row][index].clear();
}

void TCustomFFmpeg::NewVideoStream(AVFormatContext* oc)
{
    // Everything that can refuse is checked before the stream exists, so a refusal never leaves
    // a stream without its encoder settings in the file.
    const AVCodec* codec = nullptr;
    AVCodecID id = AV_CODEC_ID_NONE;
    std::vector<RcOverride> overrides;
    try {
        if (!video_copy) {
            if (video_codec) {
                if (!FindCodec(*video_codec, AVMEDIA_TYPE_VIDEO, true, id)) throw FFmpegException(ErrorText);
                codec = ff::avcodec_find_encoder_by_name(video_codec->c_str());
            } else {
                id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_VIDEO);
                codec = ff::avcodec_find_encoder(id);
            }
            // Parsed before the stream exists, so a syntax error refuses the stream without adding
            // it.
            if (rc_override) overrides = ParseRcOverride(*rc_override);
        }
    } catch (const FFmpegException&) {
        video_codec.reset();
        throw;
    }
    int row = 0;
    AVStream* st = nullptr;
    try {
        st = AddOutputStream(oc, row);
    } catch (const FFmpegException&) {
        video_codec.reset();
        throw;
    }
    if (!st) {
        video_codec.reset();
        throw FFmpegException("Could not alloc stream");
    }
    EncoderPtr enc(ff::avcodec_alloc_context3(nullptr));
    if (!enc) throw FFmpegException("avcodec_alloc_context failed");
    enc->codec_type = AVMEDIA_TYPE_VIDEO;
    // The pending filters go to this stream's slot, and the pending list is cleared so the
    // moved-from value is left empty.
    bitstream_filters[row][st->index] = std::move(pending_bitstream_filters[pcVideo]);
    pending_bitstream_filters[pcVideo].clear();
    if (thread_count > 1) enc->thread_count = thread_count;
    if (video_tag != 0) enc->codec_tag = video_tag;
    AVCodecContext* videoOptions = option_contexts_.codec[AVMEDIA_TYPE_VIDEO];
    // Bit 1 forces a global header, 0 follows the muxer's flag, and bit 2 asks for local headers.
    // Each flag is mirrored into the shared video option context.
    if ((video_global_header & 1) || (video_global_header == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER))) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (videoOptions) videoOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (video_global_header & 2) {
        enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        if (videoOptions) videoOptions->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }

    if (video_copy) {
        output_copy[row][st->index] = true;
        // The ratio is aspect × height / width, made rational with terms up to 255. A 16:9 aspect
        // at 720x576 gives 1.4222, which is 64/45. With a zero dimension, a 4:3 frame is assumed.
        const double ratio = frame_width * frame_height == 0 ? aspect_ratio * 3 / 4
                                                            : frame_height * aspect_ratio / frame_width;
        st->sample_aspect_ratio = ff::av_d2q(ratio, 255);
        enc->sample_aspect_ratio = st->sample_aspect_ratio;
    } else {
        // Without a frame rate, 25 fps is used. Unless force_fps is set, the rate is moved to the
        // nearest one the encoder lists. The time base is its inverse, so 25/1 gives 1/25.
        AVRational fps = frame_rate.num != 0 ? frame_rate : AVRational{25, 1};
        if (video_codec) chosen_encoders[chosen_encoder_count] = codec;
        enc->codec_id = id;
        CopyContextOptions(option_contexts_, enc.get(), videoOptions, OPT_VIDEO | OPT_ENCODING);
        if (codec && codec->supported_framerates && !force_fps)
            fps = codec->supported_framerates[ff::av_find_nearest_q_idx(fps, codec->supported_framerates)];
        enc->time_base = {fps.den, fps.num};
        enc->framerate = fps;
        // Pads enlarge the coded size, so 640x440 with padtop 20 and padbottom 20 encodes at
        // 640x480.
        enc->width = frame_width + pad_right + pad_left;
        enc->height = frame_height + pad_top + pad_bottom;
        const double ratio = enc->width * enc->height == 0 ? aspect_ratio * 3 / 4
                                                           : aspect_ratio * enc->height / enc->width;
        enc->sample_aspect_ratio = ff::av_d2q(ratio, 255);
        enc->pix_fmt = static_cast<AVPixelFormat>(pixel_format);
        st->sample_aspect_ratio = enc->sample_aspect_ratio;
        if (codec && codec->pix_fmts) {
            bool listed = false;
            for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) listed = listed || *p == enc->pix_fmt;
            // A pixel format the encoder does not list is replaced by the encoder's first one.
            if (!listed) enc->pix_fmt = codec->pix_fmts[0];
        }
        if (intra_only) enc->gop_size = 0;
        if (video_qscale != 0.0 || same_quality) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            // FF_QP2LAMBDA is 118, so qscale 2 gives a global_quality of 236.
            enc->global_quality = static_cast<int>(FF_QP2LAMBDA * video_qscale);
        }
        // Each matrix that is set is copied into a library buffer, which the encoder context owns
        // from then on.
        for (auto [matrix, target] : {std::pair{&intra_matrix, &enc->intra_matrix}, std::pair{&inter_matrix, &enc->inter_matrix}})
            if (*matrix) {  // freed with the encoder context
                *target = static_cast<uint16_t*>(ff::av_malloc(64 * sizeof(uint16_t)));
                if (*target) std::memcpy(*target, (*matrix)->data(), 64 * sizeof(uint16_t));
            }
        enc->thread_count = thread_count;
        if (!overrides.empty()) {  // freed with the encoder context
            enc->rc_override = static_cast<RcOverride*>(ff::av_malloc(overrides.size() * sizeof(RcOverride)));
            if (enc->rc_override) {
                std::memcpy(enc->rc_override, overrides.data(), overrides.size() * sizeof(RcOverride));
                enc->rc_override_count = static_cast<int>(overrides.size());
            }
        }
        // Applied after the option copy, so a buffer size of 1000000 gives an initial occupancy of
        // 750000.
        if (enc->rc_initial_buffer_occupancy == 0) enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
        // A dc_precision of 8 is stored as 0.
        enc->intra_dc_precision = dc_precision - 8;  // me_threshold is gone in 5.1
        if (psnr) enc->flags |= AV_CODEC_FLAG_PSNR;
        if (pass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
        if (pass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
    }
    // The count is advanced for copied streams too, so it keeps pace with the streams created.
    // Below, the per-stream choices are reset so the next stream starts fresh.
    output_codecs[row][st->index].reset(enc.release());
    ++chosen_encoder_count;
    no_video = false;
    video_codec.reset();
    video_copy = false;
}

void TCustomFFmpeg::NewAudioStream(AVFormatContext* oc)
{
    const AVCodec* codec = nullptr;
    AVCodecID id = AV_CODEC_ID_NONE;
    // Clears the codec choice and the language before throwing, so a refused stream does not pass
    // them on to the next one.
    auto refuse = [&](const std::string& text) {
        audio_codec.reset();
        audio_language.clear();
        throw FFmpegException(text);
    };
    if (!audio_copy) {
        if (audio_codec) {
            if (!FindCodec(*audio_codec, AVMEDIA_TYPE_AUDIO, true, id)) refuse(ErrorText);
            codec = ff::avcodec_find_encoder_by_name(audio_codec->c_str());
        } else {
            id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO);
            codec = ff::avcodec_find_encoder(id);
        }
    }
    // Fitted copies: sample_rate and channels stay as given, so the log line can show both. 48000
    // Hz, 6 channels for SWF might become 44100 Hz, 2 channels.
    int rate = sample_rate, channelCount = channels;
    if (!audio_copy) {
        const std::string refusal = FitAudio(codec, id, oc->oformat, rate, sample_rate_given, channelCount, channels_given);
        if (!refusal.empty()) refuse(refusal);
        if (rate != sample_rate || channelCount != channels)
            LogMessage(this, llInfo,
                       Format("Audio of %d Hz, %d channels is converted to %d Hz, %d channels, which %s takes",
                              sample_rate, channels, rate, channelCount, oc->oformat->name));
    }
    int row = 0;
    AVStream* st = nullptr;
    try {
        st = AddOutputStream(oc, row);
    } catch (const FFmpegException& e) {
        refuse(e.what());
    }
    if (!st) refuse("Could not alloc stream");
    EncoderPtr enc(ff::avcodec_alloc_context3(nullptr));
    if (!enc) throw FFmpegException("avcodec_alloc_context failed");
    enc->codec_type = AVMEDIA_TYPE_AUDIO;
    bitstream_filters[row][st->index] = std::move(pending_bitstream_filters[pcAudio]);
    pending_bitstream_filters[pcAudio].clear();
    if (thread_count > 1) enc->thread_count = thread_count;
    if (audio_tag != 0) enc->codec_tag = audio_tag;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (AVCodecContext* audioOptions = option_contexts_.codec[AVMEDIA_TYPE_AUDIO])
            audioOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // 5.1 encoders need a valid layout: the input's when its channel count fits, else the default.
    ff::av_channel_layout_uninit(&enc->ch_layout);
    // The input's channel mask is used only when its count equals the fitted count; otherwise the
    // default layout for that count is used. A count of 0 leaves the layout empty.
    AVChannelLayout fromInput{};
    if (channel_layout != 0 && ff::av_channel_layout_from_mask(&fromInput, static_cast<uint64_t>(channel_layout)) == 0 &&
        fromInput.nb_channels == channelCount)
        ff::av_channel_layout_copy(&enc->ch_layout, &fromInput);
    else if (channelCount > 0)
        ff::av_channel_layout_default(&enc->ch_layout, channelCount);
    ff::av_channel_layout_uninit(&fromInput);

    // Copied audio gets no codec id or sample format, but the rate and time base below are still
    // set.
    if (audio_copy) {
        output_copy[row][st->index] = true;
    } else {
        CopyContextOptions(option_contexts_, enc.get(), option_contexts_.codec[AVMEDIA_TYPE_AUDIO], OPT_AUDIO | OPT_ENCODING);
        if (audio_codec) chosen_encoders[chosen_encoder_count] = codec;
        enc->codec_id = id;
        // The quality is set only when audio_qscale is above -99999.
        if (audio_qscale > -99999) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = static_cast<int>(FF_QP2LAMBDA * audio_qscale);
        }
        enc->thread_count = thread_count;
        enc->sample_fmt = static_cast<AVSampleFormat>(sample_format);
        // A sample format the encoder does not list is replaced by the encoder's first one.
        if (codec && codec->sample_fmts) {
            bool listed = false;
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) listed = listed || *f == enc->sample_fmt;
            if (!listed) enc->sample_fmt = codec->sample_fmts[0];
        }
    }
    enc->sample_rate = rate;
    // 44100 Hz gives a time base of 1/44100.
    enc->time_base = {1, rate};
    if (!audio_language.empty()) {
        ff::av_dict_set(&st->metadata, "language", audio_language.c_str(), 0);
        audio_language.clear();
    }
    output_codecs[row][st->index].reset(enc.release());
    ++chosen_encoder_count;
    no_audio = false;
    audio_codec.reset();
    audio_copy = false;
}

// The codec name is checked only when a subtitle codec was given and the stream is not a copy.
// Without one, the codec id stays NONE.
void TCustomFFmpeg::NewSubtitleStream(AVFormatContext* oc)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    auto refuse = [&](const std::string& text) {
        subtitle_codec.reset();
        subtitle_language.clear();
        throw FFmpegException(text);
    };
    if (!subtitle_copy && subtitle_codec && !FindCodec(*subtitle_codec, AVMEDIA_TYPE_SUBTITLE, true, id)) refuse(ErrorText);
    int row = 0;
    AVStream* st = nullptr;
    try {
        st = AddOutputStream(oc, row);
    } catch (const FFmpegException& e) {
        refuse(e.what());
    }
    if (!st) refuse("Could not alloc stream");
    EncoderPtr enc(ff::avcodec_alloc_context3(nullptr));
    if (!enc) throw FFmpegException("avcodec_alloc_context failed");
    enc->codec_type = AVMEDIA_TYPE_SUBTITLE;
    bitstream_filters[row][st->index] = std::move(pending_bitstream_filters[pcSubtitle]);
    pending_bitstream_filters[pcSubtitle].clear();
    if (subtitle_tag != 0) enc->codec_tag = subtitle_tag;
    if (subtitle_copy) {
        output_copy[row][st->index] = true;
    } else {
        enc->codec_id = id;
        if (subtitle_codec) chosen_encoders[chosen_encoder_count] = ff::avcodec_find_encoder_by_name(subtitle_codec->c_str());
    }
    output_codecs[row][st->index].reset(enc.release());
    ++chosen_encoder_count;
    if (!subtitle_language.empty()) {
        ff::av_dict_set(&st->metadata, "language", subtitle_language.c_str(), 0);
        subtitle_language.clear();
    }
    no_subtitles = false;
    subtitle_codec.reset();
    subtitle_copy = false;
}

// Adds the stream to the most recently opened output. Any type other than video or audio becomes a
// subtitle stream.
void TCustomFFmpeg::NewOutputStream(AVMediaType type)
{
    if (output_count < 1) throw FFmpegException("At least one output file must be specified");
    AVFormatContext* oc = output_contexts[output_count - 1];
    if (type == AVMEDIA_TYPE_VIDEO) NewVideoStream(oc);
    else if (type == AVMEDIA_TYPE_AUDIO) NewAudioStream(oc);
    else NewSubtitleStream(oc);
}

// Every row that shows a context is cleared before that context is closed, so a context repeated
// in join mode is closed once. Then all stream slots are released and the count is reset.
void TCustomFFmpeg::ReleaseOutputFiles()
{
    for (int i = 0; i < output_count && i < MAX_FILES; ++i) {
        AVFormatContext* oc = output_contexts[i];
        if (!oc) continue;
        for (int j = i; j < output_count && j < MAX_FILES; ++j)  // join mode repeats one context
            if (output_contexts[j] == oc) output_contexts[j] = nullptr;
        CloseLibraryOutput(&oc);
    }
    for (int row = 0; row < MAX_FILES; ++row)
        for (int s = 0; s < MAX_STREAMS; ++s) ReleaseOutputStreamSlot(row, s);
    output_count = 0;
}

}  // namespace quorlane
