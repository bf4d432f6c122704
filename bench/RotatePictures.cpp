// Turning 1080p pictures as a rotated phone clip needs: pictures per second for each quarter turn
// and pixel format, next to a plain copy of the same picture for scale.
//
//   build-bench/bin/quorlane-bench-rotate [PICTURES]     (default 300 per case)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"
#include "EngineRuntime.h"
#include "PictureRotation.h"

using namespace quorlane;

namespace {

// Allocates a picture and fills each of its buffers (at most four) with the byte pattern i*7+p,
// which wraps modulo 256, so the picture holds varied, non-zero bytes.
FramePtr MakePicture(AVPixelFormat fmt, int width, int height)
{
    FramePtr f(ff::av_frame_alloc());
    f->format = fmt;
    f->width = width;
    f->height = height;
    // Alignment 0 lets the library choose its own buffer alignment.
    bench::check(ff::av_frame_get_buffer(f.get(), 0), "av_frame_get_buffer");
    for (int p = 0; p < 4 && f->buf[p]; p++) {
        uint8_t* d = f->buf[p]->data;
        for (size_t i = 0; i < f->buf[p]->size; i++) d[i] = static_cast<uint8_t>(i * 7 + p);
    }
    return f;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv)
{
    // With no argument, 300 pictures are turned per case.
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 300;
    EngineRuntime runtime;
    try {
        // A library that cannot be bound throws; the catch below prints the message and returns 1.
        bench::loadLibraries();
        const int width = 1920, height = 1080;
        std::printf("%-14s %-8s %10s\n", "format", "turn", "pictures/s");
        // The cases are planar 8-bit 4:2:0, semi-planar 4:2:0, planar 10-bit 4:2:0 and planar
        // 4:2:2.
        for (const AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P}) {
            const FramePtr source = MakePicture(fmt, width, height);
            FramePtr work(ff::av_frame_alloc());
            // A plain copy of the picture, for scale.
            auto start = std::chrono::steady_clock::now();
            // Each round also allocates and fills a new picture, so the copy rate includes that
            // cost along with the copy itself.
            for (int i = 0; i < pictures; i++) {
                FramePtr copy = MakePicture(fmt, width, height);
                bench::check(ff::av_frame_copy(copy.get(), source.get()), "av_frame_copy");
            }
            std::printf("%-14s %-8s %10.1f\n", ff::av_get_pix_fmt_name(fmt), "copy", pictures / Seconds(start));
            for (const int degrees : {90, 180, 270}) {
                // One rotator serves all rounds of a turn, so any setup it does is paid once per
                // case.
                TPictureRotator rotator(degrees);
                start = std::chrono::steady_clock::now();
                for (int i = 0; i < pictures; i++) {
                    // The previous round's result is dropped and work is pointed at source's
                    // buffers again, so every rotation starts from the same unturned picture.
                    ff::av_frame_unref(work.get());
                    bench::check(ff::av_frame_ref(work.get(), source.get()), "av_frame_ref");
                    bench::check(rotator.Rotate(work.get()), "rotate");
                }
                // The rate is pictures divided by elapsed seconds: 300 pictures in 0.5 s prints
                // 600.0.
                std::printf("%-14s %-8d %10.1f\n", ff::av_get_pix_fmt_name(fmt), degrees, pictures / Seconds(start));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
