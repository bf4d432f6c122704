// Turning decoded pictures by quarter turns, so that a clip whose display matrix turns it is
// converted as players show it.
#pragma once

#include "FFmpegEntryPoints.h"
#include "LibraryPtr.h"

namespace quorlane {

// Whether pictures of `fmt` can be turned by `degrees` as they are: formats whose planes are
// whole bytes per pixel, and for quarter turns the same chroma subsampling across and down.
bool CanRotatePictureFormat(AVPixelFormat fmt, int degrees);

// Turns `src` clockwise by `degrees` (90, 180 or 270) into `dst`, whose planes must already have
// the turned size and the same pixel format. False when the format cannot be turned.
bool RotatePicture(const AVFrame* src, AVFrame* dst, int degrees);

// Turns one input stream's pictures: formats that cannot be turned as they are (4:2:2, bit
// streams, palettes) are first converted to planar 8-bit 4:4:4 (AV_PIX_FMT_YUV444P).
class TPictureRotator {
public:
    explicit TPictureRotator(int degrees = 0) : degrees_(degrees) {}
    int Degrees() const { return degrees_; }
    // Replaces `picture` with its turned copy (a new reference-counted picture with the same
    // properties); answers a negative library code when no picture buffer could be had.
    int Rotate(AVFrame* picture);

private:
    int degrees_ = 0;
    FramePtr turned_;
    BufferPoolPtr pool_;
    int poolSize_ = 0;
    FramePtr converted_;
    SwsPtr converter_;
    int converterWidth_ = 0, converterHeight_ = 0, converterFormat_ = AV_PIX_FMT_NONE;
};

}  // namespace quorlane
