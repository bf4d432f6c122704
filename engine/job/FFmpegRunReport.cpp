// Progress report and final statistics: the values handed to the progress callback, the report
// line of the engine log and the closing byte statistics.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"

namespace quorlane {

namespace {

// The quantiser histogram of option "qphist" is process-wide; jobs add to it under this lock.
std::mutex& HistogramLock()
{
    // A function-local static, built on first use and shared by every job in the process.
    static std::mutex lock;
    return lock;
}
// One bin for each quantiser from 0 to 51.
int64_t QpHistogram[52] = {};  // guarded by HistogramLock()

// Builds a report line in a fixed 1024-byte buffer. Pieces that do not fit are cut or dropped
// without error.
class LineBuilder {
public:
    template <class... A>
    void Add(const char* format, A... args)
    {
        // Once the buffer is full, later pieces are ignored.
        if (used_ >= sizeof(line_) - 1) return;
        const int n = ff::my_snprintf(line_ + used_, sizeof(line_) - used_, format, args...);
        // The count is clamped, so used_ never goes past 1023 even when the piece was cut short.
        if (n > 0) used_ = std::min(sizeof(line_) - 1, used_ + static_cast<size_t>(n));
    }
    std::string Text() const { return std::string(line_, used_); }

private:
    char line_[1024] = {};
    size_t used_ = 0;
};

}  // namespace

// Only the first video stream provides the frame count, fps, quality, histogram and PSNR. Later
// video streams add just their quality, and the size comes from the first output's byte stream.
// The line goes to OnRunProgress when it is set, otherwise to the log.
void TCustomFFmpeg::Report(bool last)
{
    // -1 tells the callback that no video value is known.
    int frameNumber = -1;
    int fps = -1;
    float quality = -1.0f;
    AVIOContext* pb = output_count > 0 ? output_contexts[0]->pb : nullptr;
    // The byte stream's size, including what it still buffers.
    int64_t size = pb ? ff::avio_size(pb) : 0;
    if (pb) size = std::max(size, ff::avio_seek(pb, 0, SEEK_CUR));
    // A negative error code from avio counts as 0 bytes.
    if (size < 0) size = 0;
    LineBuilder line;
    // Stays at the 1e10 sentinel until some stream has muxed a positive time.
    double outputTime = 1e10;
    double fileTime = 0;
    bool firstVideo = true;
    for (const auto& o : run_outputs_) {
        const TOutputStreamState& ost = *o;
        const AVCodecContext* enc = ost.encoder;
        const bool video = ost.stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // Quality is stored as a lambda, and dividing by FF_QP2LAMBDA gives a quantiser. Copied
        // streams and streams with no quality give -1.
        const float q = ost.copy || ost.last_quality < 0 ? -1.0f : ost.last_quality / static_cast<float>(FF_QP2LAMBDA);
        if (video && !firstVideo) {
            line.Add("q=%2.1f ", q);
        } else if (video) {
            firstVideo = false;
            const float elapsed = static_cast<float>(ff::av_gettime() - timer_start) / 1000000.0f;
            // Until the first video stream has a frame there is no line, no callback and no final
            // statistics, even when last is true.
            if (ost.frame_number < 1) return;
            frameNumber = ost.frame_number;
            // Rounded, and 0 during the first second: 250 frames after 9.8 s gives 26.
            fps = elapsed > 1 ? static_cast<int>(frameNumber / elapsed + 0.5) : 0;
            quality = q;
            line.Add("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
            if (last) line.Add("L");
            if (qp_histogram && !ost.copy) {
                std::lock_guard<std::mutex> lock(HistogramLock());
                // The histogram counts one entry per report, not per frame.
                const int qp = static_cast<int>(std::lrint(quality));
                if (qp >= 0 && qp < 52) QpHistogram[qp]++;
                // Each of the first 32 bins prints as the rounded log2(count+1) in hex: 7 gives 3,
                // and 1000 gives A.
                for (int j = 0; j < 32; j++)
                    line.Add("%X", static_cast<int>(std::lrint(std::log10(QpHistogram[j] + 1.0) / std::log10(2.0))));
            }
            if (enc && !ost.copy && (enc->flags & AV_CODEC_FLAG_PSNR)) {
                double errorSum = 0, scaleSum = 0;
                const char planes[3] = {'Y', 'U', 'V'};
                line.Add("PSNR=");
                for (int j = 0; j < 3; j++) {
                    // At the end the encoder's error summed over all frames is used, while running
                    // the last frame's error.
                    double error = last ? static_cast<double>(enc->error[j]) : static_cast<double>(ost.last_error[j]);
                    // The scale is pixels times 255², multiplied by the frame count for the
                    // totals. Each chroma plane counts a quarter of luma. PSNR is
                    // -10·log10(error/scale).
                    double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
                    if (last) scale *= frameNumber;
                    if (j) scale /= 4;
                    errorSum += error;
                    scaleSum += scale;
                    line.Add("%c:%2.2f ", planes[j], -10.0 * std::log10(error / scale));
                }
                line.Add("*:%2.2f ", -10.0 * std::log10(errorSum / scaleSum));
            }
        }
        // outputTime keeps the smallest positive mux end and fileTime the largest.
        if (ost.mux_end != AV_NOPTS_VALUE) {
            const double t = static_cast<double>(ost.mux_end) * av_q2d(ost.stream->time_base);
            if (t < outputTime && t > 0) outputTime = t;
            if (t > fileTime) fileTime = t;
        }
    }
    // While running, the slowest stream tells how far the file is complete; at the end the file
    // is as long as its longest stream.
    if (last && fileTime > 0) outputTime = fileTime;
    // The floor of 0.01 s keeps the bit-rate division finite and replaces the untouched sentinel.
    if (outputTime >= 1e10 || outputTime < 0.01) outputTime = 0.01;
    int total = RecordingTimeMs;
    // A run that read all its input is complete even when the expected length was longer.
    if (last && !StopRequested && total > 0 && outputTime * 1000 < total) total = static_cast<int>(outputTime * 1000);
    if (OnRunProgress || verbosity > 0 || last) {
        // In kbit/s: 1,250,000 bytes over 10 s gives 1000.
        const double bitRate = static_cast<double>(size) * 8 / outputTime / 1000;
        line.Add("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(size) / 1024, outputTime, bitRate);
        if (verbosity > 1) line.Add(" dup=%d drop=%d", frames_duplicated, frames_dropped);
        // The callback takes the time in milliseconds, clamped to INT32_MAX.
        if (OnRunProgress)
            OnRunProgress(*this, frameNumber, fps,
                          outputTime * 1000 >= INT32_MAX ? INT32_MAX : static_cast<int>(outputTime * 1000), quality,
                          static_cast<float>(bitRate), size, total);
        else if (verbosity >= 0)
            LogMessage(this, llVerbose, line.Text());
    }
    if (last && verbosity >= 0) {
        // The overhead is the output size beyond the raw stream bytes: 1,050,000 against 1,000,000
        // gives 5%.
        const double raw = static_cast<double>(video_bytes + audio_bytes + header_bytes);
        LogMessage(this, llVerbose,
                   Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                          video_bytes / 1024.0, audio_bytes / 1024.0, header_bytes / 1024.0,
                          raw > 0 ? (static_cast<double>(size) - raw) * 100 / raw : 0.0));
    }
}

}  // namespace quorlane
