// Damaged timestamps: a stream whose times jump by hours away from the rest of its file is moved
// back in line, and no packet goes out past what the output's clock can hold.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "LibraryTexts.h"
#include "MyUtils.h"

namespace quorlane {
namespace {

// "1000:00:05" for hours, "0:05" below an hour.
std::string Span(int64_t us)
{
    const int64_t s = std::llabs(us) / 1000000;
    return s >= 3600 ? Format("%lld:%02lld:%02lld", static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                              static_cast<long long>(s % 60))
                     : Format("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

void Shift(AVPacket* pkt, int64_t us, AVRational tb)
{
    const int64_t by = ff::av_rescale_q(us, AV_TIME_BASE_Q, tb);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= by;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= by;
}

}  // namespace

void TCustomFFmpeg::MendTimestamps(TInputFileState& file, TInputStreamState& ist, int fileIndex, AVPacket* pkt)
{
    const AVFormatContext* ic = input_contexts[fileIndex];
    const AVRational tb = ist.stream->time_base;
    const bool discontinuous = (ic->iformat->flags & AVFMT_TS_DISCONT) != 0;
    if (ist.stamp_jump != 0) Shift(pkt, ist.stamp_jump, tb);
    if (copy_ts) return;

    // Formats that declare discontinuous timestamps move the whole file's clock.
    if (discontinuous && pkt->dts != AV_NOPTS_VALUE && ist.next_pts != AV_NOPTS_VALUE) {
        const int64_t pktTime = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
        const int64_t delta = pktTime - ist.next_pts;
        if (static_cast<double>(std::llabs(delta)) > dts_delta_threshold * 1000000.0 || pktTime + 1 < ist.pts) {
            input_ts_offsets[fileIndex] -= delta;
            if (verbosity > 2)
                LogMessage(this, llVerbose,
                           Format("timestamp discontinuity %lld, new offset= %lld", static_cast<long long>(delta),
                                  static_cast<long long>(input_ts_offsets[fileIndex])));
            Shift(pkt, delta, tb);
        }
    }

    // Every format: an audio or video stream far from where the rest of its file is. Sparse
    // streams (subtitles, data) may rightly be silent for long.
    const AVMediaType type = ist.stream->codecpar->codec_type;
    const int64_t raw = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || raw == AV_NOPTS_VALUE) return;
    int64_t stamp = ff::av_rescale_q(raw, tb, AV_TIME_BASE_Q);
    const double threshold = dts_delta_threshold * 1000000.0;
    const auto far = [&](int64_t a, int64_t b) { return std::fabs(static_cast<double>(a) - static_cast<double>(b)) > threshold; };
    int64_t jump = 0;
    if (!ist.stamped) {
        // The first time of a stream: in line with the file's packets so far or, for the first
        // packet of the file, with where the file starts (after a seek the file starts wherever
        // the seek landed).
        if (file.last_stamp != AV_NOPTS_VALUE) {
            if (far(stamp, file.last_stamp)) jump = stamp - file.first_stamp;
        } else if (input_start_cuts[fileIndex] == AV_NOPTS_VALUE) {
            const int64_t origin =
                input_ts_offsets[fileIndex] + (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
            if (far(stamp, origin)) jump = stamp - origin;
        }
    } else if (!discontinuous && ist.next_pts != AV_NOPTS_VALUE && far(stamp, ist.next_pts) &&
               file.last_stamp != AV_NOPTS_VALUE && far(stamp, file.last_stamp)) {
        // A gap that the other streams of the file share is the file's own time (a pause, a
        // still picture); a jump away from all of them is damage.
        jump = stamp - ist.next_pts;
    }
    ist.stamped = true;
    if (jump != 0) {
        ist.stamp_jump += jump;
        Shift(pkt, jump, tb);
        const std::string text =
            Format("Input stream #%d.%d (%s): the timestamps jump %s by %s at %s; the jump is taken as damage and "
                   "left out",
                   ist.file_index, ist.stream_index, MediaTypeName(type).c_str(), jump > 0 ? "ahead" : "back",
                   Span(jump).c_str(), Span(stamp - jump).c_str());
        LogMessage(this, ist.jump_warned ? llVerbose : llWarning, text);
        ist.jump_warned = true;
        stamp -= jump;
    }
    file.first_stamp = file.first_stamp == AV_NOPTS_VALUE ? stamp : std::min(file.first_stamp, stamp);
    file.last_stamp = file.last_stamp == AV_NOPTS_VALUE ? stamp : std::max(file.last_stamp, stamp);
}

bool TCustomFFmpeg::FitsOutputClock(TOutputStreamState& ost, const AVPacket* packet)
{
    if (ost.clock_full) return false;
    const AVFormatContext* oc = output_contexts[ost.file_index];
    if (!oc || !oc->oformat || std::strcmp(oc->oformat->name, "flv") != 0) return true;
    const int64_t stamp = std::max(packet->pts, packet->dts);  // AV_NOPTS_VALUE is the smallest
    if (stamp == AV_NOPTS_VALUE) return true;
    // The tag's time is 24 bits plus an extension byte of which the muxer keeps 7.
    if (ff::av_rescale_q(stamp, ost.stream->time_base, AVRational{1, 1000}) <= INT32_MAX) return true;
    ost.clock_full = true;
    LogMessage(this, llWarning,
               Format("Output stream #%d.%d: an FLV cannot hold a time past %s; the rest of this stream is left out",
                      ost.file_index, ost.stream_index, Span(static_cast<int64_t>(INT32_MAX) * 1000).c_str()));
    return false;
}

}  // namespace quorlane
