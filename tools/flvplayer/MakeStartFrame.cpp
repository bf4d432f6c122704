// Makes start_frame.jpg, the picture the FLV player shows until the video plays: a dark frame
// with a light play triangle, encoded by libavcodec's JPEG encoder through the engine's loader.
//   quorlane_make_start_frame LIBRARY_DIR OUT.jpg
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "EngineRuntime.h"
#include "EntryPoints.h"
#include "FFmpegLoader.h"
#include "LibraryPtr.h"
#include "MyUtils.h"

using namespace quorlane;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: quorlane_make_start_frame LIBRARY_DIR OUT.jpg\n", stderr);
        return 2;
    }
    EngineRuntime runtime;
    // The library directory gets a trailing slash before it is handed to the loader.
    FFLoader().SetLibraryPath(SystemToWide(std::string(argv[1]) + "/"));
    if (!FFLoader().Load(ConverterLibraries)) {
        std::fprintf(stderr, "start frame: %s\n", FFLoader().LastErrMsg().c_str());
        return 1;
    }
    const AVCodec* codec = ff::avcodec_find_encoder_by_name("mjpeg");
    if (!codec) {
        std::fputs("start frame: no JPEG encoder\n", stderr);
        return 1;
    }
    constexpr int width = 320, height = 240;
    CodecContextPtr c(ff::avcodec_alloc_context3(codec));
    c->width = width;
    c->height = height;
    // A time base must be set before the encoder opens, even for a single picture.
    c->time_base = {1, 25};
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // QSCALE with global_quality fixes the quantizer at 3, expressed in lambda units.
    c->global_quality = FF_QP2LAMBDA * 3;
    if (ff::avcodec_open2(c.get(), codec, nullptr) < 0) {
        std::fputs("start frame: the JPEG encoder does not open\n", stderr);
        return 1;
    }
    FramePtr f(ff::av_frame_alloc());
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    // The frame's quality carries the same fixed quantizer to the encoder.
    f->quality = c->global_quality;
    if (ff::av_frame_get_buffer(f.get(), 0) < 0) return 1;
    // A soft vertical gradient with a play triangle in the middle.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The triangle's left edge is at x=140 and its tip at x=185; its half height shrinks
            // from 22 rows at dx=0 to 0 rows at dx=45.
            const int dx = x - (width / 2 - 20), dy = y - height / 2;
            const bool triangle = dx >= 0 && dx <= 45 && 2 * std::abs(dy) <= 45 - dx;
            // Outside the triangle, luma rises from 30 at the top to 69 at the bottom row (239/6 =
            // 39).
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(triangle ? 230 : 30 + y / 6);
        }
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            // Constant chroma values give the whole picture the same slight tint.
            f->data[1][y * f->linesize[1] + x] = 140;
            f->data[2][y * f->linesize[2] + x] = 120;
        }
    f->pts = 0;
    PacketPtr packet(ff::av_packet_alloc());
    // The frame is sent, the encoder is drained with a null frame, and the single JPEG packet is
    // received.
    if (ff::avcodec_send_frame(c.get(), f.get()) < 0 || ff::avcodec_send_frame(c.get(), nullptr) < 0 ||
        ff::avcodec_receive_packet(c.get(), packet.get()) < 0) {
        std::fputs("start frame: the picture was not encoded\n", stderr);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
    // The exit status reflects whether the packet bytes were written.
    return out.good() ? 0 : 1;
}
