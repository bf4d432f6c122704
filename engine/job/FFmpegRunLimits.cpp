// Output-format limits the user hears of before the run: an SWF counts its frames in 16 bits.
#include <cmath>
#include <cstring>

#include "FFmpeg.h"
#include "FFmpegLogger.h"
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
        const AVFormatContext* ic = input_contexts[i];
        if (!ic || ic->duration == AV_NOPTS_VALUE || ic->duration <= 0) continue;
        lengthUs = JoinMode ? lengthUs + ic->duration : std::max(lengthUs, ic->duration);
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
            Warnings.push_back(text);
            LogMessage(this, llWarning, text);
            if (OnRunWarning) OnRunWarning(*this, text);
        }
    }
}

}  // namespace quorlane
