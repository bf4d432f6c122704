// Decodes every audio and video packet of each file to its end and prints one line a file:
//   ok SECONDS FRAMES SAMPLES PATH     SECONDS: where the last decoded picture or sound ends
//   bad PATH: REASON
// Exit 0 when every file decoded to its end without an error, 1 otherwise, 2 on usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "EngineRuntime.h"
#include "FFmpegEntryPoints.h"
#include "Fixtures.h"
#include "LibraryTexts.h"

namespace {

// The library free functions take a pointer to the pointer and null it, so each deleter passes the
// address of its own copy.
struct InputCloser {
    void operator()(AVFormatContext* c) const { ff::avformat_close_input(&c); }
};
struct DecoderFree {
    void operator()(AVCodecContext* c) const { ff::avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};

// Empty when the file decoded to its end; else what went wrong.
std::string Decode(const std::string& path, double& endSeconds, long& frames, long& samples)
{
    AVFormatContext* raw = nullptr;
    if (int rc = ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
        return "open: " + quorlane::ErrorCodeText(rc);
    std::unique_ptr<AVFormatContext, InputCloser> ic(raw);
    if (int rc = ff::avformat_find_stream_info(ic.get(), nullptr); rc < 0)
        return "stream info: " + quorlane::ErrorCodeText(rc);

    // Slots are indexed by stream number. Streams that are neither audio nor video keep an empty
    // slot, so their packets are skipped when read.
    std::vector<std::unique_ptr<AVCodecContext, DecoderFree>> decoders(ic->nb_streams);
    int opened = 0;
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVCodec* codec = ff::avcodec_find_decoder(par->codec_id);
        // One audio or video stream without a decoder fails the whole file.
        if (!codec) return "no decoder for stream " + std::to_string(i);
        decoders[i].reset(ff::avcodec_alloc_context3(codec));
        ff::avcodec_parameters_to_context(decoders[i].get(), par);
        // Tells the decoder which time base the packet timestamps are in.
        decoders[i]->pkt_timebase = ic->streams[i]->time_base;
        if (ff::avcodec_open2(decoders[i].get(), codec, nullptr) < 0)
            return "cannot open the decoder of stream " + std::to_string(i);
        opened++;
    }
    if (opened == 0) return "no audio or video stream";

    std::unique_ptr<AVPacket, PacketFree> pkt(ff::av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(ff::av_frame_alloc());
    std::string failure;
    // Takes every frame the decoder has ready. EAGAIN means it needs more input and EOF means a
    // flush has finished. Only the first error is kept, and later ones leave the text unchanged.
    auto drain = [&](unsigned index) {
        AVCodecContext* dec = decoders[index].get();
        for (;;) {
            int rc = ff::avcodec_receive_frame(dec, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) {
                if (failure.empty()) failure = "decoding: " + quorlane::ErrorCodeText(rc);
                return;
            }
            const AVRational tb = ic->streams[index]->time_base;
            int64_t pts = frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                // Example: time base 1/25, pts 24 and duration 1 give 25 × 0.04 = 1.0 s. For
                // sound, 1024 samples at 48000 Hz after a pts of 1.0 s end at 1.0213 s.
                double end = (pts + frame->pkt_duration) * av_q2d(tb);
                if (dec->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0)
                    end = pts * av_q2d(tb) + double(frame->nb_samples) / frame->sample_rate;
                if (end > endSeconds) endSeconds = end;
            }
            if (dec->codec_type == AVMEDIA_TYPE_VIDEO) frames++;
            else samples += frame->nb_samples;
            ff::av_frame_unref(frame.get());
        }
    };
    int rc;
    while ((rc = ff::av_read_frame(ic.get(), pkt.get())) >= 0) {
        unsigned index = static_cast<unsigned>(pkt->stream_index);
        // Packets whose stream index lies beyond the slots, or has no decoder, are dropped unsent.
        if (index < decoders.size() && decoders[index]) {
            int sent = ff::avcodec_send_packet(decoders[index].get(), pkt.get());
            if (sent < 0 && failure.empty()) failure = "decoding: " + quorlane::ErrorCodeText(sent);
            drain(index);
        }
        // The packet is unreferenced on every pass so the next read can reuse it.
        ff::av_packet_unref(pkt.get());
    }
    // A cut file ends with an I/O or data error rather than the end of the file.
    if (rc != AVERROR_EOF && failure.empty()) failure = "reading: " + quorlane::ErrorCodeText(rc);
    for (unsigned i = 0; i < decoders.size(); i++)
        if (decoders[i]) {
            // A null packet puts the decoder into draining mode, and drain then takes its buffered
            // frames until EOF.
            ff::avcodec_send_packet(decoders[i].get(), nullptr);
            drain(i);
        }
    // A file with sound but no picture counts as bad.
    if (failure.empty() && frames == 0) failure = "no picture decoded";
    // A file cut after its header was written still says how long it should be.
    if (failure.empty() && ic->duration > 0 && endSeconds < 0.9 * ic->duration / AV_TIME_BASE) {
        char text[96];
        std::snprintf(text, sizeof text, "decodes to %.3f s of the %.3f s it declares", endSeconds,
                      double(ic->duration) / AV_TIME_BASE);
        failure = text;
    }
    return failure;
}

}  // namespace

// Every file is tried even after one fails. The status stays 1 once any file is bad.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: quorlane-farm-decode FILE...\n", stderr);
        return 2;
    }
    // The runtime object is made before the libraries load and lives until main returns.
    quorlane::EngineRuntime runtime;
    quorlane::fixtures::LoadLibraries();
    // Keeps the library's own log lines out of the one-line-per-file output.
    ff::av_log_set_level(AV_LOG_QUIET);
    int status = 0;
    for (int i = 1; i < argc; i++) {
        // Reset for each file, since Decode only adds to these.
        double end = 0;
        long frames = 0, samples = 0;
        const std::string failure = Decode(argv[i], end, frames, samples);
        if (failure.empty()) {
            std::printf("ok %.3f %ld %ld %s\n", end, frames, samples, argv[i]);
        } else {
            std::printf("bad %s: %s\n", argv[i], failure.c_str());
            status = 1;
        }
    }
    return status;
}
