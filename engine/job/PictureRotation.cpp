#include "PictureRotation.h"

#include <cstring>

#include "DisplayRotation.h"

namespace quorlane {

namespace {

// Plane p's size in pixels and bytes per pixel, from the picture's size and its format.
struct PlaneShape {
    int width = 0, height = 0, step = 0;
};

PlaneShape ShapeOf(const AVPixFmtDescriptor* desc, const int steps[4], int plane, int width, int height)
{
    const bool chroma = plane == 1 || plane == 2;
    PlaneShape s;
    s.width = chroma ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
    s.height = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
    s.step = steps[plane];
    return s;
}

template <int Step>
void TurnPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int w, int h, int degrees)
{
    // (x, y) in the turned plane reads the source pixel that lands there.
    if (degrees == 180) {
        for (int y = 0; y < h; y++) {
            const uint8_t* in = src + static_cast<ptrdiff_t>(h - 1 - y) * srcStride;
            uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
            for (int x = 0; x < w; x++) std::memcpy(out + x * Step, in + (w - 1 - x) * Step, Step);
        }
        return;
    }
    // Quarter turns: the turned plane is h wide and w high. Done in tiles, so the source rows a
    // tile reads stay in the cache while its columns are walked.
    constexpr int Tile = 32;
    for (int ty = 0; ty < w; ty += Tile) {
        const int yEnd = ty + Tile < w ? ty + Tile : w;
        for (int tx = 0; tx < h; tx += Tile) {
            const int xEnd = tx + Tile < h ? tx + Tile : h;
            for (int y = ty; y < yEnd; y++) {
                uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
                if (degrees == 90) {
                    // Clockwise: row y is the source's column y read from the bottom up.
                    for (int x = tx; x < xEnd; x++)
                        std::memcpy(out + x * Step, src + static_cast<ptrdiff_t>(h - 1 - x) * srcStride + y * Step,
                                    Step);
                } else {
                    // Counter-clockwise: row y is the source's column w - 1 - y read from the top down.
                    for (int x = tx; x < xEnd; x++)
                        std::memcpy(out + x * Step, src + static_cast<ptrdiff_t>(x) * srcStride + (w - 1 - y) * Step,
                                    Step);
                }
            }
        }
    }
}

void TurnAnyPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, const PlaneShape& s, int degrees)
{
    switch (s.step) {
    case 1: TurnPlane<1>(src, srcStride, dst, dstStride, s.width, s.height, degrees); break;
    case 2: TurnPlane<2>(src, srcStride, dst, dstStride, s.width, s.height, degrees); break;
    case 3: TurnPlane<3>(src, srcStride, dst, dstStride, s.width, s.height, degrees); break;
    case 4: TurnPlane<4>(src, srcStride, dst, dstStride, s.width, s.height, degrees); break;
    case 6: TurnPlane<6>(src, srcStride, dst, dstStride, s.width, s.height, degrees); break;
    case 8: TurnPlane<8>(src, srcStride, dst, dstStride, s.width, s.height, degrees); break;
    default: break;
    }
}

bool StepSupported(int step) { return step == 1 || step == 2 || step == 3 || step == 4 || step == 6 || step == 8; }

}  // namespace

bool CanRotatePictureFormat(AVPixelFormat fmt, int degrees)
{
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(fmt);
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)))
        return false;
    // Packed formats that share one value between neighbours (YUYV and the like) cannot be turned
    // pixel by pixel.
    if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR) && desc->log2_chroma_w != 0) return false;
    if (RotationSwapsSides(degrees) && desc->log2_chroma_w != desc->log2_chroma_h) return false;
    int steps[4] = {};
    ff::av_image_fill_max_pixsteps(steps, nullptr, desc);
    for (int c = 0; c < desc->nb_components; c++)
        if (!StepSupported(steps[desc->comp[c].plane])) return false;
    return true;
}

bool RotatePicture(const AVFrame* src, AVFrame* dst, int degrees)
{
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(src->format);
    if (!CanRotatePictureFormat(fmt, degrees) || dst->format != src->format) return false;
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(fmt);
    int steps[4] = {};
    ff::av_image_fill_max_pixsteps(steps, nullptr, desc);
    for (int p = 0; p < 4; p++) {
        if (!src->data[p] || !dst->data[p]) continue;
        const PlaneShape s = ShapeOf(desc, steps, p, src->width, src->height);
        TurnAnyPlane(src->data[p], src->linesize[p], dst->data[p], dst->linesize[p], s, degrees);
    }
    return true;
}

int TPictureRotator::Rotate(AVFrame* picture)
{
    if (degrees_ == 0) return 0;
    const AVFrame* source = picture;
    AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
    if (!CanRotatePictureFormat(fmt, degrees_)) {
        // Converted once per picture into a format that turns; the scaler or filters that follow
        // convert to the encoder's format anyway.
        if (!converter_ || converterWidth_ != picture->width || converterHeight_ != picture->height ||
            converterFormat_ != picture->format) {
            converter_.reset(ff::sws_getContext(picture->width, picture->height, fmt, picture->width,
                                                picture->height, AV_PIX_FMT_YUV444P, SWS_POINT, nullptr,
                                                nullptr, nullptr));
            if (!converter_) return AVERROR(EINVAL);
            converterWidth_ = picture->width;
            converterHeight_ = picture->height;
            converterFormat_ = picture->format;
        }
        if (!converted_) converted_.reset(ff::av_frame_alloc());
        if (!converted_) return AVERROR(ENOMEM);
        ff::av_frame_unref(converted_.get());
        converted_->format = AV_PIX_FMT_YUV444P;
        converted_->width = picture->width;
        converted_->height = picture->height;
        int r = ff::av_frame_get_buffer(converted_.get(), 0);
        if (r < 0) return r;
        ff::sws_scale(converter_.get(), picture->data, picture->linesize, 0, picture->height, converted_->data,
                      converted_->linesize);
        source = converted_.get();
        fmt = AV_PIX_FMT_YUV444P;
    }
    if (!turned_) turned_.reset(ff::av_frame_alloc());
    if (!turned_) return AVERROR(ENOMEM);
    AVFrame* out = turned_.get();
    ff::av_frame_unref(out);
    const bool swapped = RotationSwapsSides(degrees_);
    out->format = fmt;
    out->width = swapped ? source->height : source->width;
    out->height = swapped ? source->width : source->height;
    // Turned pictures come from a pool: the encoder or the filters may still hold the last ones,
    // and the pool hands back released buffers without allocating.
    const int size = ff::av_image_get_buffer_size(fmt, out->width, out->height, 32);
    if (size <= 0) return size < 0 ? size : AVERROR(EINVAL);
    if (!pool_ || poolSize_ != size) {
        pool_.reset(ff::av_buffer_pool_init(size, nullptr));
        poolSize_ = pool_ ? size : 0;
        if (!pool_) return AVERROR(ENOMEM);
    }
    out->buf[0] = ff::av_buffer_pool_get(pool_.get());
    if (!out->buf[0]) return AVERROR(ENOMEM);
    int r = ff::av_image_fill_arrays(out->data, out->linesize, out->buf[0]->data, fmt, out->width, out->height, 32);
    if (r < 0) return r;
    r = ff::av_frame_copy_props(out, picture);
    if (r < 0) return r;
    if (swapped && out->sample_aspect_ratio.num > 0 && out->sample_aspect_ratio.den > 0)
        out->sample_aspect_ratio = av_inv_q(out->sample_aspect_ratio);
    RotatePicture(source, out, degrees_);
    ff::av_frame_unref(picture);
    ff::av_frame_move_ref(picture, out);
    if (converted_) ff::av_frame_unref(converted_.get());
    return 0;
}

}  // namespace quorlane
