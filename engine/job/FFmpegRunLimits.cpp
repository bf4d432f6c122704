// Output-format limits: an SWF counts its frames in 16 bits (the user hears of it before the
// run), and it carries sound only beside pictures. Inputs that end well before their stated
// length are said after the run.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "FFmpegRunState.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace quorlane {
namespace {

constexpr int64_t SwfMostFrames = 65535;    // the header's frame count is 16 bits
constexpr int64_t PlayerMostFrames = 16000; // Flash players stop at this frame

std::string Clock(double seconds)
{
    const int64_t s = std::llround(seconds);
    return s >= 3600 ? Format("%lld:%02lld:%02lld", static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                              static_cast<long long>(s % 60))
                     : Format("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

}  // namespace

void TCustomFFmpeg::WarnFormatLimits()
{
    // What the run reads: every input one after the other in join mode, else the longest.
    int64_t lengthUs = 0;
    for (int i = 0; i < input_count && i < MAX_FILES; ++i) {
        const int64_t length = PlayLength(input_contexts[i], dts_delta_threshold);
        if (length == AV_NOPTS_VALUE || length <= 0) continue;
        lengthUs = JoinMode ? lengthUs + length : std::max(lengthUs, length);
    }
    if (recording_time != INT64_MAX && recording_time < lengthUs) lengthUs = recording_time;
    if (lengthUs <= 0) return;

    const int files = JoinMode ? std::min(output_count, 1) : output_count;
    for (int i = 0; i < files && i < MAX_FILES; ++i) {
        const AVFormatContext* oc = output_contexts[i];
        if (!oc || !oc->oformat || std::strcmp(oc->oformat->name, "swf") != 0) continue;
        for (unsigned s = 0; s < oc->nb_streams; ++s) {
            const AVCodecContext* enc = RunEncoderOf(i, static_cast<int>(s));
            if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO || enc->time_base.num <= 0 || enc->time_base.den <= 0)
                continue;
            const double fps = static_cast<double>(enc->time_base.den) / enc->time_base.num;
            const int64_t frames = static_cast<int64_t>(std::llround(lengthUs / 1e6 * fps));
            if (frames <= PlayerMostFrames) continue;
            const std::string name = WideToSystem(FromLibraryName(oc->url ? oc->url : ""));
            const std::string text = Format(
                "%s will have about %lld frames (%s at %.4g fps): an SWF cannot count past 65,535 frames (%s at "
                "this rate) and Flash players stop at 16,000 (%s). Choose FLV for a video this long.",
                name.c_str(), static_cast<long long>(frames), Clock(lengthUs / 1e6).c_str(), fps,
                Clock(SwfMostFrames / fps).c_str(), Clock(PlayerMostFrames / fps).c_str());
            RaiseRunWarning(text);
        }
    }
}

void TCustomFFmpeg::RaiseRunWarning(const std::string& text)
{
    Warnings.push_back(text);
    LogMessage(this, llWarning, text);
    if (OnRunWarning) OnRunWarning(*this, text);
}

namespace {

// "12.6", "30" (one decimal, none when it is 0).
std::string SecondsText(double seconds)
{
    std::string text = Format("%.1f", seconds);
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

}  // namespace

void TCustomFFmpeg::WarnShortInput()
{
    // The length the inputs state, from where each starts to be read: one after the other in
    // join mode, else the longest.
    double stated = 0, statedFull = 0;  // what is left to read; the whole length of one input
    for (int i = 0; i < input_count && i < MAX_FILES; ++i) {
        const int64_t length = PlayLength(input_contexts[i], dts_delta_threshold);
        if (length == AV_NOPTS_VALUE || length <= 0) return;  // a length nobody states cannot fall short
        const double left = std::max<double>(0, static_cast<double>(length - input_start_skips[i]) / 1e6);
        if (JoinMode) {
            stated += left;
        } else if (left > stated) {
            stated = left;
            statedFull = length / 1e6;
        }
    }
    if (recording_time != INT64_MAX) stated = std::min(stated, recording_time / 1e6);
    // How far the output got: its longest stream.
    double reached = 0;
    for (const auto& ost : run_outputs_)
        if (ost->mux_end != AV_NOPTS_VALUE)
            reached = std::max(reached, static_cast<double>(ost->mux_end) * av_q2d(ost->stream->time_base));
    const double missing = stated - reached;
    if (stated <= 0 || missing <= 2.0 || missing <= stated * 0.05) return;
    // One input: said on its own time line, where it ended of the length it claims; several: on
    // the output's.
    if (input_count == 1)
        RaiseRunWarning(Format("input ends at %s s of %s s", SecondsText(input_start_skips[0] / 1e6 + reached).c_str(),
                               SecondsText(statedFull).c_str()));
    else
        RaiseRunWarning(Format("the inputs end at %s s of %s s", SecondsText(reached).c_str(), SecondsText(stated).c_str()));
}

namespace {

bool IsSwf(const AVFormatContext* oc) { return oc && oc->oformat && std::strcmp(oc->oformat->name, "swf") == 0; }

}  // namespace

void TCustomFFmpeg::KeepLastPicture(TOutputStreamState& ost, const AVFrame* picture)
{
    if (JoinMode || !picture || !IsSwf(output_contexts[ost.file_index])) return;
    if (!ost.last_picture) ost.last_picture.reset(ff::av_frame_alloc());
    if (!ost.last_picture) throw FFmpegException("av_mallocz fail");
    ff::av_frame_unref(ost.last_picture.get());
    if (ff::av_frame_ref(ost.last_picture.get(), picture) < 0) throw FFmpegException("av_mallocz fail");
}

void TCustomFFmpeg::RepeatLastPictureUntilSoundEnds(TOutputStreamState& ost)
{
    AVFrame* picture = ost.last_picture.get();
    if (!picture || StopRequested) return;
    // Where the last sound packet of the same file starts: its encoder is flushed by now (pictures
    // are drained last), and the muxer writes sound only together with a later picture.
    double lastSound = -1;
    for (const auto& other : run_outputs_) {
        const AVCodecContext* audio = other->encoder;
        if (other->file_index != ost.file_index || other->copy || !audio || audio->codec_type != AVMEDIA_TYPE_AUDIO ||
            audio->sample_rate <= 0 || other->mux_end == AV_NOPTS_VALUE || !other->stream)
            continue;
        const double end = static_cast<double>(other->mux_end) * av_q2d(other->stream->time_base);
        lastSound = std::max(lastSound, end - static_cast<double>(std::max(audio->frame_size, 1)) / audio->sample_rate);
    }
    if (lastSound <= 0) return;
    int64_t endUs = static_cast<int64_t>(lastSound * 1e6);
    if (recording_time != INT64_MAX) endUs = std::min(endUs, recording_time);
    AVCodecContext* enc = ost.encoder;
    const double tb = av_q2d(enc->time_base);
    if (tb <= 0) return;
    // Pictures until the last sound packet has begun.
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(std::ceil(endUs / 1e6 / tb - 1e-6)),
                                           ost.sync_pts + frame_limits[flVideo] - ost.frame_number);
    if (ost.sync_pts >= last) return;
    LogMessage(this, llVerbose,
               Format("The sound outlasts the pictures: the last picture is repeated %lld times",
                      static_cast<long long>(last - ost.sync_pts)));
    // The sound waiting for a later picture in the interleaving queue goes to the muxer now, so
    // that the next picture carries it whatever its time.
    if (const int ret = ff::av_interleaved_write_frame(output_contexts[ost.file_index], nullptr); ret < 0)
        throw FFmpegException(WriteErrorText("av_interleaved_write_frame()", ret));
    while (ost.sync_pts < last && !StopRequested) {
        picture->pts = ost.sync_pts;
        if (ff::avcodec_send_frame(enc, picture) < 0) throw FFmpegException("Video encoding failed");
        ReceivePackets(ost, &video_bytes);
        ost.sync_pts++;
        ost.frame_number++;
        frames_duplicated++;
    }
    ost.last_picture.reset();
}

}  // namespace quorlane
