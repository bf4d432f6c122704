/*
 * Opens a media file through the library, or takes a context opened elsewhere, and reads container
 * and video-stream properties from it. LoadFile and AttachContext both close whatever was held,
 * store the new context and call Recount. Recount caches the stream counts and the first index of
 * each media type, which the getters and GetVideoStreamInfo's default index rely on. ownsContext_
 * decides whether CloseBaseFile frees the context or only forgets it. Getters called without a
 * context record a message through Fail and return the struct's defaults; LoadFile reports failure
 * through lastErrMsg_ and a false result instead.
 */
#include "AVProbe.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "DisplayRotation.h"
#include "FFmpegEntryPoints.h"
#include "LibraryTexts.h"
#include "FFmpegLoader.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace quorlane {
namespace {

// Maps the library's unknown-time marker to -1, the value TFileStreamInfo uses for none; every
// other value passes through unchanged.
int64_t UnknownToMinusOne(int64_t value) { return value == AV_NOPTS_VALUE ? -1 : value; }

// Saturates instead of wrapping: a bit rate of 5,000,000,000 becomes INT32_MAX (2,147,483,647).
int32_t ClampToInt32(int64_t value)
{
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The leading integer of a tag such as "2009-05-01" or "3/12"; `none` when there is no tag.
int32_t LeadingNumber(const AVDictionary* metadata, std::initializer_list<const char*> keys, int32_t none)
{
    // Keys are tried in order and the first non-empty tag wins. strtol stops at the first
    // non-digit, so "2009-05-01" gives 2009 and "3/12" gives 3, while a tag with no leading digits
    // gives 0 rather than `none`.
    for (const char* key : keys) {
        std::string value = MetadataValue(metadata, key, std::string());
        if (!value.empty()) return static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
    }
    return none;
}

}  // namespace

// Recount without a context sets every count and first index to -1, the state of a probe with
// nothing open.
TCustomAVProbe::TCustomAVProbe() { Recount(); }

// Calls CloseBaseFile rather than the virtual CloseFile, because a derived override no longer
// dispatches once the base destructor runs.
TCustomAVProbe::~TCustomAVProbe() { CloseBaseFile(); }

// The derived destructor is the last point where TAVProbe's own CloseFile still runs.
TAVProbe::~TAVProbe() { CloseFile(); }

// The decoders that probing opened are closed inside the library in 5.1, so there is nothing
// left here to close under CodecLock.
void TAVProbe::CloseFile() { TCustomAVProbe::CloseFile(); }

// Throws for the first of the four libraries that is not loaded, in table order. LoadFile and
// AttachContext call it before touching anything, so a missing library leaves the probe as it was.
void TCustomAVProbe::CheckLibraries() const
{
    static constexpr struct {
        TLibrary lib;
        const char* text;
    } needed[] = {{libAVCodec, "LibAVCodec not loaded."},
                  {libAVFormat, "LibAVFormat not loaded."},
                  {libAVUtil, "LibAVUtil not loaded."},
                  {libSwScale, "LibSwScale not loaded."}};
    for (const auto& n : needed)
        if (!FFLoader().IsLoaded(n.lib)) throw std::runtime_error(n.text);
}

// Logs through the library only when av_log is bound, since the pointer is null until libavutil
// loads. The text is kept for LastErrMsg either way.
void TCustomAVProbe::Fail(int libraryLevel, const std::string& text)
{
    if (ff::av_log) ff::av_log(nullptr, libraryLevel, "%s\n", text.c_str());
    lastErrMsg_ = text;
}

void TCustomAVProbe::Recount()
{
    // Every value is reset to -1 first. With a context, the counts then start at 0, and the first
    // index stays -1 for a media type that has no stream.
    streamCount_ = programCount_ = audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = -1;
    firstAudioStream_ = firstVideoStream_ = firstSubtitleStream_ = -1;
    if (!formatContext_) return;
    streamCount_ = static_cast<int>(formatContext_->nb_streams);
    programCount_ = static_cast<int>(formatContext_->nb_programs);
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = 0;
    for (int i = 0; i < streamCount_; ++i) {
        switch (formatContext_->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // The post-increment tests the count from before this stream, so only the first video
            // stream sets the index. For example, video at indexes 1 and 3 gives count 2 and first
            // index 1.
            if (videoStreamCount_++ == 0) firstVideoStream_ = i;
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (audioStreamCount_++ == 0) firstAudioStream_ = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (subtitleStreamCount_++ == 0) firstSubtitleStream_ = i;
            break;
        default:  // data and attachments count in StreamCount only
            break;
        }
    }
}

void TCustomAVProbe::CloseBaseFile()
{
    formatName_.clear();
    // Only a context this probe opened is closed; an attached one belongs to its caller and is
    // only dropped.
    if (formatContext_) {
        if (ownsContext_) CloseLibraryInput(&formatContext_);
        formatContext_ = nullptr;
    }
    ownsContext_ = false;
    // Recount with no context puts every count and index back to -1.
    Recount();
}

void TCustomAVProbe::CloseFile() { CloseBaseFile(); }

void TCustomAVProbe::AttachContext(AVFormatContext* context)
{
    CheckLibraries();
    // CloseFile runs first, so a file loaded earlier is freed. Setting ownsContext_ to false means
    // a later close never frees the caller's context. A null context leaves the probe empty.
    CloseFile();
    ownsContext_ = false;
    formatContext_ = context;
    Recount();
}

bool TCustomAVProbe::LoadFile(const std::wstring& FileName, const std::string& FormatName)
{
    CheckLibraries();
    CloseFile();
    const AVInputFormat* forced = nullptr;
    // An empty FormatName lets the library detect the format; an unknown name fails before
    // anything is opened.
    if (!FormatName.empty()) {
        forced = ff::av_find_input_format(FormatName.c_str());
        if (!forced) {
            lastErrMsg_ = Format("Unknown input format: %s", FormatName.c_str());
            return false;
        }
    }
    // Opening a FIFO waits for a writer that may never come; a probe must answer.
    const std::string kind = SpecialFileKind(WideToSystem(FileName));
    if (!kind.empty()) {
        lastErrMsg_ = Format("%s: not a regular file (%s)", WideToSystem(FileName).c_str(), kind.c_str());
        return false;
    }
    AVFormatContext* ctx = nullptr;
    int r = OpenLibraryInput(&ctx, ToLibraryName(FileName), forced, nullptr);
    // On failure nothing has been stored, so the probe stays closed.
    if (r < 0) {
        lastErrMsg_ = OpenErrorText(FileName, r);
        return false;
    }
    formatContext_ = ctx;
    ownsContext_ = true;
    {
        // Stream-info probing opens decoders, so it runs under the engine's shared codec lock.
        std::lock_guard<std::mutex> hold(CodecLock());
        r = ff::avformat_find_stream_info(formatContext_, nullptr);
    }
    if (r < 0) {
        lastErrMsg_ = Format("%s: could not find codec parameters", WideToSystem(FileName).c_str());
        // ownsContext_ is already true, so CloseFile frees the context just opened and nothing
        // stays open on failure.
        CloseFile();
        return false;
    }
    // Counts are taken only after probing, which can add streams the header did not list.
    Recount();
    formatName_ = FormatName;
    return true;
}

TFileStreamInfo TCustomAVProbe::GetFileStreamInfo()
{
    TFileStreamInfo info;
    if (!formatContext_) {
        Fail(AV_LOG_WARNING, "file not loaded.");
        return info;
    }
    const AVFormatContext* ic = formatContext_;
    const AVDictionary* m = ic->metadata;
    info.StartTime = UnknownToMinusOne(ic->start_time);
    info.Duration = UnknownToMinusOne(ic->duration);
    info.BitRate = ClampToInt32(ic->bit_rate);
    // 5.1 keeps the container's creation time, year and track as tags.
    info.Timestamp = 0;
    std::string created = MetadataValue(m, "creation_time", std::string());
    int64_t when = 0;
    // av_parse_time with duration flag 0 reads a date as microseconds since 1970. An unparsable
    // tag leaves Timestamp at 0.
    if (!created.empty() && ff::av_parse_time(&when, created.c_str(), 0) >= 0) info.Timestamp = when;
    info.Year = LeadingNumber(m, {"year", "date"}, 0);
    info.Track = LeadingNumber(m, {"track"}, 0);
    info.Title = MetadataValue(m, "title", std::string());
    // Falls back to the "artist" tag when there is no "author" tag; the fallback argument is
    // evaluated in either case.
    info.Author = MetadataValue(m, "author", MetadataValue(m, "artist", std::string()));
    info.Copyright = MetadataValue(m, "copyright", std::string());
    info.Comment = MetadataValue(m, "comment", std::string());
    info.Album = MetadataValue(m, "album", std::string());
    info.Genre = MetadataValue(m, "genre", std::string());
    return info;
}

TVideoStreamInfo TCustomAVProbe::GetVideoStreamInfo(int StreamIndex)
{
    TVideoStreamInfo info;
    if (!formatContext_) {
        Fail(AV_LOG_WARNING, "file not loaded.");
        return info;
    }
    int index = StreamIndex;
    // Any negative index means the first video stream. An explicit index is checked only against
    // the stream count and the media type.
    if (index < 0) {
        index = firstVideoStream_;
        if (index == -1) {
            Fail(AV_LOG_ERROR, "no video stream.");
            return info;
        }
    }
    if (index >= streamCount_) {
        Fail(AV_LOG_ERROR, Format("stream index #%d is invalid.", index));
        return info;
    }
    AVStream* st = formatContext_->streams[index];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
        Fail(AV_LOG_ERROR, Format("stream #%d is not video stream.", index));
        return info;
    }
    info.Language = MetadataValue(st->metadata, "language", std::string());
    info.CodecDesc = CodecDisplayName(par->codec_id, par->codec_tag, false);
    // A zero denominator is repaired in place on the stream itself, so the rescales below never
    // divide by zero; for example, 1/0 becomes 1/1.
    if (st->time_base.den == 0) st->time_base.den = st->time_base.num != 0 ? st->time_base.num : 1;
    const AVRational microseconds{1, 1000000};
    info.StartTime = st->start_time;
    // For example, a start of 9000 in time base 1/90000 gives 100000 µs. StartTime keeps the raw
    // value, including the unknown marker.
    info.StartTimeUs = st->start_time == AV_NOPTS_VALUE ? -1 : ff::av_rescale_q(st->start_time, st->time_base, microseconds);
    info.Duration = st->duration;
    info.DurationUs = st->duration == AV_NOPTS_VALUE ? -1 : ff::av_rescale_q(st->duration, st->time_base, microseconds);
    info.BitRate = ClampToInt32(par->bit_rate);
    // The picture as players show it: a display matrix that turns it a quarter exchanges the sides.
    info.Rotation = StreamDisplayRotation(st);
    // A 90° turn of a coded 1920×1080 picture reports Width 1080 and Height 1920.
    const bool swapped = RotationSwapsSides(info.Rotation);
    info.Height = swapped ? par->width : par->height;
    info.Width = swapped ? par->height : par->width;
    // The container's sample aspect wins over the bitstream's, as players show it.
    AVRational sar = st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    double s = sar.den != 0 && sar.num != 0 ? av_q2d(sar) : 0.0;
    // The sample aspect inverts with the turn: 4:3 pixels seen sideways are 3:4.
    if (swapped && s != 0.0) s = 1.0 / s;
    // The display aspect comes from the displayed sides: a sample aspect of 1 on 1920×1080 gives
    // 1.777. An unknown sample aspect or a zero height gives 0, not 1.
    info.AspectRatio = info.Height != 0 ? static_cast<float>(s * info.Width / info.Height) : 0.0f;
    info.PixelFormat = par->format;
    info.FrameRateNum = st->r_frame_rate.num;
    info.FrameRateDen = st->r_frame_rate.den;
    return info;
}

int64_t TCustomAVProbe::GetFileSize()
{
    if (!formatContext_) {
        Fail(AV_LOG_WARNING, "file not loaded.");
        return -1;
    }
    // avio_size can answer 0 or a negative error for input without a known length. In that case
    // the size is taken from the file named by the context's URL, converted back from the
    // library's name.
    int64_t size = formatContext_->pb ? ff::avio_size(formatContext_->pb) : -1;
    if (size > 0) return size;
    if (formatContext_->url) {
        std::wstring name = FromLibraryName(formatContext_->url);
        if (WideFileExists(name)) return WideFileSize(name);
    }
    // Neither source worked, so the library's answer is returned as it is, which may be 0 or a
    // negative error code rather than -1.
    return size;
}

}  // namespace quorlane
