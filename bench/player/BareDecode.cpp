// The cost reference for playing: reads a file and decodes every video and audio packet, nothing
// else (no scaling, no output). With --marks it also reads the picture numbers of a marked clip
// and says whether every picture came out clean and in order (a check of the clips themselves).
//   quorlane-bench-decode FILE [--threads N] [--marks] [--paced]
// --paced keeps to the pictures' times (as playing does), sleeping until each picture is due: the
// same work spread over the same time, since work in short bursts costs less CPU time per picture
// than work spread thin (caches and clock speeds).
// Prints the pictures and sample frames decoded and the process's CPU seconds.
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "EngineRuntime.h"
#include "MarkedClip.h"
#include "UnicodeProtocol.h"

namespace {

using namespace quorlane;
using namespace quorlane::bench;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct MarkCheck {
    int expected = 0;
    int broken = 0;
    int outOfOrder = 0;
    int flashes = 0;
};

int Run(const std::string& path, int threads, bool marks, bool paced)
{
    loadLibraries();
    AVFormatContext* raw = nullptr;
    check(OpenLibraryInput(&raw, path, nullptr, nullptr), "open");
    InputPtr ic(raw);
    check(ff::avformat_find_stream_info(ic.get(), nullptr), "stream info");
    const int streams[2] = {ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                            ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
    CodecPtr dec[2];
    for (int k = 0; k < 2; ++k) {
        if (streams[k] < 0) continue;
        const AVCodecParameters* par = ic->streams[streams[k]]->codecpar;
        const AVCodec* codec = ff::avcodec_find_decoder(par->codec_id);
        if (!codec) throw std::runtime_error("no decoder");
        dec[k].reset(ff::avcodec_alloc_context3(codec));
        check(ff::avcodec_parameters_to_context(dec[k].get(), par), "parameters");
        dec[k]->pkt_timebase = ic->streams[streams[k]]->time_base;
        if (k == 0) dec[k]->thread_count = threads;
        check(openCodec(dec[k].get(), codec), "open decoder");
    }
    std::unique_ptr<AVFrame, FrameFree> frame(ff::av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> pkt(ff::av_packet_alloc());
    int64_t pictures = 0, samples = 0;
    MarkCheck mc;
    const auto start = std::chrono::steady_clock::now();
    auto take = [&](int k) {
        while (ff::avcodec_receive_frame(dec[k].get(), frame.get()) == 0) {
            if (k == 0 && paced && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                const double due = frame->best_effort_timestamp * av_q2d(ic->streams[streams[0]]->time_base);
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(due)));
            }
            if (k == 0) {
                if (marks) {
                    const int n = fixtures::MarkedPictureNumber(frame->data[0], frame->linesize[0], 1, frame->width, frame->height);
                    if (n < 0) ++mc.broken;
                    else if (n != mc.expected) ++mc.outOfOrder;
                    if (fixtures::MarkedFlash(frame->data[0], frame->linesize[0], 1, frame->width, frame->height)) ++mc.flashes;
                    ++mc.expected;
                }
                ++pictures;
            } else {
                samples += frame->nb_samples;
            }
            ff::av_frame_unref(frame.get());
        }
    };
    while (ff::av_read_frame(ic.get(), pkt.get()) >= 0) {
        const int k = pkt->stream_index == streams[0] ? 0 : pkt->stream_index == streams[1] ? 1 : -1;
        if (k >= 0 && ff::avcodec_send_packet(dec[k].get(), pkt.get()) >= 0) take(k);
        ff::av_packet_unref(pkt.get());
    }
    for (int k = 0; k < 2; ++k)
        if (dec[k]) {
            ff::avcodec_send_packet(dec[k].get(), nullptr);
            take(k);
        }
    std::printf("pictures %lld samples %lld cpu %.3f\n", static_cast<long long>(pictures), static_cast<long long>(samples), CpuSeconds());
    if (marks) {
        std::printf("marks: %d broken, %d out of order, %d flashes\n", mc.broken, mc.outOfOrder, mc.flashes);
        if (mc.broken || mc.outOfOrder) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--threads N] [--marks]\n", argv[0]);
        return 2;
    }
    int threads = 1;
    bool marks = false, paced = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--marks") == 0) marks = true;
        else if (std::strcmp(argv[i], "--paced") == 0) paced = true;
        else {
            std::fprintf(stderr, "unexpected argument %s\n", argv[i]);
            return 2;
        }
    }
    quorlane::EngineRuntime runtime;
    try {
        return Run(argv[1], threads, marks, paced);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
