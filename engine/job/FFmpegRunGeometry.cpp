// The picture geometry of an encoded video stream without filters: the size and format the
// pictures are taken as, the crop bands that follow a new picture size, and the scaler into the
// encoder's picture (inside the pad bands).
#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"

namespace quorlane {

// Sizes are those of the pictures as they reach the scaler (turned as the file's display matrix says).
void TCustomFFmpeg::InitPictureGeometry(TOutputStreamState& ost, int width, int height, int pixelFormat)
{
    ost.first_height = height;
    ost.first_width = width;
    ost.scaler_in_height = height - ost.crop_top - ost.crop_bottom;
    ost.scaler_in_width = width - ost.crop_left - ost.crop_right;
    ost.scaler_in_pix_fmt = pixelFormat;
}

bool TCustomFFmpeg::PictureGeometryChanged(const TOutputStreamState& ost, const AVFrame* picture) const
{
    return picture->height - (ost.crop_top + ost.crop_bottom) != ost.scaler_in_height ||
           picture->width - (ost.crop_left + ost.crop_right) != ost.scaler_in_width ||
           picture->format != ost.scaler_in_pix_fmt;
}

// The one text for a decoder that changed its pictures, for the scaler and the filter chain alike.
void TCustomFFmpeg::LogFrameSizeChanged(const TInputStreamState& ist, const AVFrame* picture)
{
    const char* fmtName = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
    LogMessage(this, llQuiet,
               Format("Input Stream #%d.%d frame size changed to %dx%d, %s", ist.file_index, ist.stream_index,
                      picture->width, picture->height, fmtName ? fmtName : "none"));
}

// The crop bands keep their share of the first picture; the scaler is made for the new pictures.
void TCustomFFmpeg::ChangeScalerInput(TOutputStreamState& ost, const AVFrame* picture)
{
    const int w = picture->width, h = picture->height;
    if (ost.first_height > 0 && ost.first_width > 0) {
        ost.crop_top = static_cast<int>(static_cast<int64_t>(h) * ost.first_crop_top / ost.first_height) & ~1;
        ost.crop_bottom = static_cast<int>(static_cast<int64_t>(h) * ost.first_crop_bottom / ost.first_height) & ~1;
        ost.crop_left = static_cast<int>(static_cast<int64_t>(w) * ost.first_crop_left / ost.first_width) & ~1;
        ost.crop_right = static_cast<int>(static_cast<int64_t>(w) * ost.first_crop_right / ost.first_width) & ~1;
    }
    ost.scaler_in_height = h - ost.crop_top - ost.crop_bottom;
    ost.scaler_in_width = w - ost.crop_left - ost.crop_right;
    ost.scaler_in_pix_fmt = picture->format;
    OpenScaler(ost);
}

void TCustomFFmpeg::OpenScaler(TOutputStreamState& ost)
{
    const AVCodecContext* enc = ost.encoder;
    ost.scaler.reset();
    if (ost.scaler_in_width > 0 && ost.scaler_in_height > 0)
        ost.scaler.reset(ff::sws_getContext(ost.scaler_in_width, ost.scaler_in_height,
                                            static_cast<AVPixelFormat>(ost.scaler_in_pix_fmt),
                                            enc->width - ost.pad_left - ost.pad_right,
                                            enc->height - ost.pad_top - ost.pad_bottom, enc->pix_fmt,
                                            scaler_flags, nullptr, nullptr, nullptr));
    if (!ost.scaler) throw FFmpegException("Cannot get resampling context");
}

}  // namespace quorlane
