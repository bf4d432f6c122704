// Video output: picture preparation (deinterlacing, frame hooks), frame-rate keeping, cropping,
// scaling and padding into the encoder's picture, encoding and the "vstats" lines.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"

namespace quorlane {

namespace {

// A non-owning view of up to four planes: the pointers and line sizes come from a frame or a
// buffer that must outlive it.
struct PlaneView {
    uint8_t* data[4] = {};
    int linesize[4] = {};
};

// A view of `src` without `top` rows and `left` columns; false for formats it cannot address.
bool CropView(PlaneView& dst, uint8_t* const src[4], const int srcLinesize[4], AVPixelFormat fmt,
              int top, int left)
{
    // Palette, bitstream and hardware formats are refused, because a byte offset per pixel cannot
    // address their pixels.
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(fmt);
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)))
        return false;
    int step[4] = {};
    // The largest step of each plane, in bytes, gives how far `left` columns move along a row.
    ff::av_image_fill_max_pixsteps(step, nullptr, desc);
    for (int i = 0; i < 4; i++) {
        // The line size is kept, so the view walks the source's own rows; only each plane's start
        // moves.
        dst.linesize[i] = srcLinesize[i];
        if (!src[i]) {
            dst.data[i] = nullptr;
            continue;
        }
        // Chroma planes move by the subsampled amounts: with 4:2:0, top 10 and left 16 become row
        // 5, column 8 in planes 1 and 2, while planes 0 and 3 use 10 and 16.
        const bool chroma = i == 1 || i == 2;
        const int y = chroma ? top >> desc->log2_chroma_h : top;
        const int x = chroma ? left >> desc->log2_chroma_w : left;
        dst.data[i] = src[i] + static_cast<ptrdiff_t>(y) * srcLinesize[i] + static_cast<ptrdiff_t>(x) * step[i];
    }
    return true;
}

// Fills the pad bands of a planar 8-bit YUV picture with the pad colour (Y, Cb, Cr) and, when
// `source` is given, copies the inner picture from it.
bool PadPicture(uint8_t* const dst[4], const int dstLinesize[4], const PlaneView* source, int height,
                int width, AVPixelFormat fmt, int top, int bottom, int left, int right, const int color[3])
{
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(fmt);
    // Only planar 8-bit YUV with at least three components is filled, as the colour is written one
    // byte per sample.
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB) ||
        desc->comp[0].depth != 8 || desc->nb_components < 3)
        return false;
    for (int p = 0; p < 3; p++) {
        const int sh = p ? desc->log2_chroma_h : 0;
        const int sw = p ? desc->log2_chroma_w : 0;
        // Plane sizes round up but bands round down: a height of 101 with halved chroma gives 51
        // chroma rows, and a top band of 5 gives 2 chroma rows.
        const int h = AV_CEIL_RSHIFT(height, sh), w = AV_CEIL_RSHIFT(width, sw);
        const int t = top >> sh, b = bottom >> sh, l = left >> sw, r = right >> sw;
        const uint8_t c = static_cast<uint8_t>(color[p]);
        for (int y = 0; y < h; y++) {
            uint8_t* row = dst[p] + static_cast<ptrdiff_t>(y) * dstLinesize[p];
            // Rows in the top or bottom band take the colour across the whole width; the rows
            // between get only the side bands and, from `source`, the inner w - l - r bytes of its
            // row y - t.
            if (y < t || y >= h - b) {
                std::memset(row, c, w);
                continue;
            }
            if (l > 0) std::memset(row, c, l);
            if (r > 0) std::memset(row + w - r, c, r);
            // Without a source the inner area is left as it is, which is where the scaler has
            // already written.
            if (source)
                std::memcpy(row + l, source->data[p] + static_cast<ptrdiff_t>(y - t) * source->linesize[p],
                            w - l - r);
        }
    }
    return true;
}

// Vertical 5-tap [-1 4 2 4 -1]/8 filter over the odd rows of each 8-bit plane.
bool Deinterlace(uint8_t* const dst[4], const int dstLinesize[4], const AVFrame* src)
{
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
    // Only planar 8-bit non-RGB pictures of at least 3 rows are filtered; at most the first three
    // planes are written.
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB) ||
        desc->comp[0].depth != 8 || src->height < 3)
        return false;
    for (int p = 0; p < desc->nb_components && p < 3; p++) {
        const int h = p ? AV_CEIL_RSHIFT(src->height, desc->log2_chroma_h) : src->height;
        const int w = p ? AV_CEIL_RSHIFT(src->width, desc->log2_chroma_w) : src->width;
        auto row = [&](int y) {
            // Rows past either edge repeat the edge row, so the taps near the top and bottom read
            // inside the plane.
            y = y < 0 ? 0 : (y >= h ? h - 1 : y);
            return src->data[p] + static_cast<ptrdiff_t>(y) * src->linesize[p];
        };
        for (int y = 0; y < h; y++) {
            uint8_t* out = dst[p] + static_cast<ptrdiff_t>(y) * dstLinesize[p];
            // Even rows are copied unchanged; each odd row is rebuilt from the two rows above,
            // itself and the two below.
            if ((y & 1) == 0) {
                std::memcpy(out, row(y), w);
                continue;
            }
            const uint8_t *a = row(y - 2), *b = row(y - 1), *c = row(y), *d = row(y + 1), *e = row(y + 2);
            for (int x = 0; x < w; x++) {
                // The taps sum to 8, and the +4 rounds the division. Outer taps can push the sum
                // outside 0..255: a=e=255 with b=c=d=0 falls below 0 and is clamped to 0.
                int v = (-a[x] + 4 * b[x] + 2 * c[x] + 4 * d[x] - e[x] + 4) >> 3;
                out[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return true;
}

}  // namespace

void TCustomFFmpeg::PreparePicture(TInputStreamState& ist, AVFrame* picture)
{
    // Counts every decoded picture; the hooks and the previewer get this count.
    hook_frame_count++;
    if (deinterlace) {
        const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
        const int size = ff::av_image_get_buffer_size(fmt, picture->width, picture->height, 1);
        // The buffer only grows, with packed rows (alignment 1), and is reused for later pictures
        // of the same or smaller size.
        if (size > 0 && (!ist.hook_buffer || ist.hook_buffer_size < size)) {
            ist.hook_buffer.reset(static_cast<uint8_t*>(ff::av_malloc(size)));
            ist.hook_buffer_size = ist.hook_buffer ? size : 0;
        }
        // When allocation fails the error is logged and the picture goes on not deinterlaced.
        if (!ist.hook_buffer) {
            LogMessage(this, llError, "hook buf malloc error.");
        } else {
            PlaneView view;
            ff::av_image_fill_arrays(view.data, view.linesize, ist.hook_buffer.get(), fmt, picture->width,
                                     picture->height, 1);
            if (Deinterlace(view.data, view.linesize, picture)) {
                // The picture's planes now point into the stream's hook buffer, while its buffer
                // references still hold the decoder's; the deinterlaced rows stay valid only until
                // the next picture of this stream is deinterlaced.
                for (int i = 0; i < 4; i++) {
                    picture->data[i] = view.data[i];
                    picture->linesize[i] = view.linesize[i];
                }
            } else {
                LogMessage(this, llError, "Deinterlacing failed.");
            }
        }
    }
    // Turned before the hooks, the scaler and the filters, so all of them see the picture upright.
    if (ist.rotator.Degrees() != 0) {
        const int r = ist.rotator.Rotate(picture);
        // A failed turn stops the run, as later stages expect the upright size.
        if (r < 0) throw FFmpegException("Cannot turn the picture: " + ErrorCodeText(r));
    }
    RunPictureHooks(ist, picture);
}

// The frame hooks (custom hook and "vhook" plug-ins) act on the decoded picture, once per
// picture and before any output stream or filter graph sees it.
void TCustomFFmpeg::RunPictureHooks(TInputStreamState& ist, AVFrame* picture)
{
    RunFrameHooks(*this, HookRunner, picture, ist.pts, hook_frame_count);
}

// The previewer sees each picture right after the encoder took it; its time is the encoder's.
void TCustomFFmpeg::PreviewEncodedPicture(TOutputStreamState& ost, const AVFrame* picture)
{
    PreviewState.Offer(picture, picture->pts, ost.encoder->time_base, hook_frame_count, PreviewConverter);
}

void TCustomFFmpeg::EncodePicture(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture)
{
    // Statistics are written only when a packet size came back; a dropped, capped or failed
    // picture returns 0.
    const int size = VideoOutput(ost, ist, picture);
    if (vstats_name && size != 0) WriteVideoStats(ost, size);
}

int TCustomFFmpeg::VideoOutput(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture)
{
    AVCodecContext* enc = ost.encoder;
    const double tb = av_q2d(enc->time_base);
    // The picture's time in seconds from the run's start, taken from the sync source's pts.
    const double syncTime = static_cast<double>(ost.sync_source->pts - start_time) / 1000000.0;
    int64_t frames = 1;
    // Sync runs when asked for, or by default when the encoder's tick is over 1 ms (frame rates
    // under 1000).
    if (video_sync > 0 || (video_sync < 0 && tb > 0.001)) {
        // Delta is how many ticks the picture lies past the next output tick: tb 1/25, 2.0 s and
        // sync_pts 48 give 50 - 48 = 2, so two copies go out.
        double delta = syncTime / tb - static_cast<double>(ost.sync_pts + ost.sync_skip);
        const bool variableRate = (output_contexts[ost.file_index]->oformat->flags & AVFMT_VARIABLE_FPS) != 0;
        const bool keepsRate = !(video_sync == 2 || (video_sync < 0 && variableRate));
        // One picture stands for at most a minute (or the discontinuity threshold, when larger):
        // that covers the stills of slide shows and paused screen recordings, while a timestamp
        // gap of hours costs a bounded number of copies. The rest of the gap is left out.
        const double longestHold = std::max(60.0, dts_delta_threshold) / tb;
        // Example with tb 1/25 and a threshold of 10 s: longestHold is 1500 ticks. A one-hour leap
        // (delta 90000) keeps 1501 copies and adds 88499 to sync_skip; a large step back keeps 0
        // and subtracts it, so delta becomes 0 and the one picture goes out.
        if (keepsRate && std::fabs(delta) > longestHold + 1) {
            const double kept = delta > 0 ? std::floor(longestHold) + 1 : 0;
            ost.sync_skip += static_cast<int64_t>(std::llround(delta - kept));
            if (!ost.hold_warned)
                LogMessage(this, llWarning,
                           Format("Output stream #%d.%d: the pictures' times %s by %.0f s; a picture is repeated "
                                  "for at most %.0f s and the rest of the gap is left out",
                                  ost.file_index, ost.stream_index, delta > 0 ? "leap ahead" : "go back",
                                  std::fabs(delta) * tb, std::floor(longestHold) * tb));
            ost.hold_warned = true;
            delta = kept;
        }
        // More than 1.1 ticks behind: the picture is dropped in every sync mode.
        if (delta < -1.1) {
            frames = 0;
        } else if (video_sync == 2 || (video_sync < 0 && variableRate)) {
            // Variable rate: pictures behind by 0.6 or more are dropped, and pictures ahead by
            // more than 0.6 move the output clock to their own time instead of being duplicated.
            if (delta <= -0.6)
                frames = 0;
            else if (delta > 0.6)
                ost.sync_pts = static_cast<int64_t>(std::nearbyint(syncTime / tb));
        } else if (delta > 1.1) {
            frames = static_cast<int64_t>(std::nearbyint(delta));
        }
        if (frames == 0) {
            frames_dropped++;
            if (verbosity > 2) LogMessage(this, llVerbose, "*** drop!");
        } else if (frames > 1) {
            frames_duplicated += static_cast<int>(frames - 1);
            if (verbosity > 2) LogMessage(this, llVerbose, Format("*** %d dup!", static_cast<int>(frames - 1)));
        }
    } else {
        // Without sync the output tick simply follows the picture's time.
        ost.sync_pts = static_cast<int64_t>(std::nearbyint(syncTime / tb));
    }
    // The video frame limit caps the copies; once frame_number reaches it, nothing more is
    // encoded.
    frames = std::min<int64_t>(frames, static_cast<int64_t>(frame_limits[flVideo]) - ost.frame_number);
    if (frames <= 0) return 0;

    const AVPixelFormat decFmt = static_cast<AVPixelFormat>(picture->format);
    PlaneView formatted;
    for (int i = 0; i < 4; i++) {
        formatted.data[i] = picture->data[i];
        formatted.linesize[i] = picture->linesize[i];
    }
    // With filters in use, cropping is left out here. A crop failure throws under exit_on_error;
    // otherwise the picture is dropped.
    if (!UseFilters && ost.crop_enabled &&
        !CropView(formatted, picture->data, picture->linesize, decFmt, ost.crop_top, ost.crop_left)) {
        if (exit_on_error) throw FFmpegException("error cropping picture");
        LogMessage(this, llError, "error cropping picture");
        return 0;
    }

    if (!UseFilters && !ost.needs_scaling && PictureGeometryChanged(ost, picture)) {
        // The encoder keeps its picture size: from here on the pictures are scaled into it, as
        // handing over a picture of another size would read past the smaller one.
        ost.needs_scaling = 1;
        if (!ost.scaled_picture) AllocateEncoderPictures(ost, true);
    }

    AVFrame* final = nullptr;
    // With a scaled picture the encoder gets a pool buffer in its own format and size, with rows
    // aligned to 32.
    if (ost.scaled_picture) {
        // A fresh pool buffer: the encoder may still hold the previous picture.
        final = ost.scaled_picture.get();
        ff::av_frame_unref(final);
        final->buf[0] = ff::av_buffer_pool_get(ost.picture_pool.get());
        if (!final->buf[0]) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
        ff::av_image_fill_arrays(final->data, final->linesize, final->buf[0]->data, enc->pix_fmt,
                                 enc->width, enc->height, 32);
        final->format = enc->pix_fmt;
        final->width = enc->width;
        final->height = enc->height;
    }
    PlaneView target;
    if (final) {
        for (int i = 0; i < 4; i++) {
            target.data[i] = final->data[i];
            target.linesize[i] = final->linesize[i];
        }
    }
    // With padding, the scaler's target is a view offset by pad_top and pad_left inside that
    // buffer, so the scaled picture lands in the inner area.
    if (ost.pad_enabled && ost.needs_scaling &&
        !CropView(target, final->data, final->linesize, enc->pix_fmt, ost.pad_top, ost.pad_left)) {
        if (exit_on_error) throw FFmpegException("error padding picture");
        LogMessage(this, llError, "error padding picture");
        return 0;
    }
    // Without scaling, PadPicture copies the cropped decoded picture into the inner area; with
    // scaling the scaler has already filled it.
    const PlaneView* padSource = &formatted;
    if (!UseFilters && ost.needs_scaling) {
        padSource = nullptr;
        if (PictureGeometryChanged(ost, picture)) {
            LogFrameSizeChanged(ist, picture);
            ChangeScalerInput(ost, picture);
            // The crop view is taken again after the scaler input changes, with the crop values as
            // they stand after that call.
            if (ost.crop_enabled)
                CropView(formatted, picture->data, picture->linesize, decFmt, ost.crop_top, ost.crop_left);
        }
        // All the scaler's input rows are scaled in one call.
        ff::sws_scale(ost.scaler.get(), formatted.data, formatted.linesize, 0, ost.scaler_in_height,
                      target.data, target.linesize);
    }
    if (ost.pad_enabled &&
        !PadPicture(final->data, final->linesize, padSource, enc->height, enc->width, enc->pix_fmt,
                    ost.pad_top, ost.pad_bottom, ost.pad_left, ost.pad_right, ost.pad_color)) {
        if (exit_on_error) throw FFmpegException("error padding picture");
        LogMessage(this, llError, "error padding picture");
        return 0;
    }
    if (!final) {
        // The decoded picture goes to the encoder as it is, or as a cropped view of it.
        final = ost.scaled_picture ? ost.scaled_picture.get() : ost.picture_ref.get();
        if (!final) {
            ost.picture_ref.reset(ff::av_frame_alloc());
            final = ost.picture_ref.get();
            if (!final) throw FFmpegException("av_mallocz fail");
        }
        ff::av_frame_unref(final);
        // The reference keeps the decoder's buffers alive while the encoder holds the picture. Its
        // planes are then replaced by the cropped view, and the encoder's size bounds that view.
        if (ff::av_frame_ref(final, picture) < 0) throw FFmpegException("av_mallocz fail");
        for (int i = 0; i < 4; i++) {
            final->data[i] = formatted.data[i];
            final->linesize[i] = formatted.linesize[i];
        }
        final->width = enc->width;
        final->height = enc->height;
    }

    final->interlaced_frame = picture->interlaced_frame;
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
        final->top_field_first = top_field_first == -1 ? picture->top_field_first : top_field_first;
    // With same_quality the decoded picture's quality is passed on; otherwise the fixed quality
    // applies only in qscale mode.
    final->quality = same_quality ? static_cast<int>(std::nearbyint(ist.quality))
                                  : ((enc->flags & AV_CODEC_FLAG_QSCALE) ? enc->global_quality : 0);
    // The decoded picture type is passed on only when me_threshold is set.
    final->pict_type = me_threshold ? picture->pict_type : AV_PICTURE_TYPE_NONE;
    final->sample_aspect_ratio = enc->sample_aspect_ratio;
    int frameSize = 0;
    // Each copy goes out at the next output tick; a stop request ends the copies early. The size
    // returned is the last copy's packet bytes.
    for (int64_t i = 0; i < frames && !StopRequested; i++) {
        final->pts = ost.sync_pts;
        if (ff::avcodec_send_frame(enc, final) < 0) throw FFmpegException("Video encoding failed");
        if (PreviewFlagsNow() != 0) PreviewEncodedPicture(ost, final);
        ReceivePackets(ost, &video_bytes);
        frameSize = ost.last_packet_bytes;
        ost.sync_pts++;
        ost.frame_number++;
    }
    // The last picture is kept before the reference is dropped; the pool buffer goes back once the
    // encoder lets go of it.
    KeepLastPicture(ost, final);
    ff::av_frame_unref(final);
    return frameSize;
}

void TCustomFFmpeg::WriteVideoStats(TOutputStreamState& ost, int frameSize)
{
    AVCodecContext* enc = ost.encoder;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
    // The statistics file is opened on the first line written, and "w" empties any earlier file.
    if (!vstats_file) {
        vstats_file.reset(ff::my_fopen(vstats_name->c_str(), "w"));
        if (!vstats_file) throw FFmpegException("fopen fail: " + *vstats_name);
    }
    // The encoder's lambda is turned into a qp-scale value; when no quality was reported, 0 is
    // written.
    const double q = ost.last_quality >= 0 ? ost.last_quality / static_cast<double>(FF_QP2LAMBDA) : 0.0;
    ff::my_fprintf(vstats_file, "frame= %5d q= %2.1f ", ost.frame_number, q);
    // Luma PSNR from the sum of squared errors over width x height 8-bit samples.
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        ff::my_fprintf(vstats_file, "PSNR= %6.2f ",
                       -10.0 * std::log10(static_cast<double>(ost.last_error[0]) /
                                          (enc->width * enc->height * 255.0 * 255.0)));
    ff::my_fprintf(vstats_file, "f_size= %6d ", frameSize);
    double time = static_cast<double>(ost.sync_pts) * av_q2d(enc->time_base);
    // The time is held at 0.01 s or more, so the average rate never divides by zero at the start.
    if (time < 0.01) time = 0.01;
    const double tb = av_q2d(enc->time_base);
    // The frame rate's bits per second: 5000 bytes at tb 1/25 give 5000 x 8 x 25 / 1000 = 1000
    // kbits/s.
    ff::my_fprintf(vstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                   static_cast<double>(video_bytes) / 1024, time, frameSize * 8 / tb / 1000,
                   static_cast<double>(video_bytes) * 8 / time / 1000);
    ff::my_fprintf(vstats_file, "type= %c\n",
                   ff::av_get_picture_type_char(static_cast<AVPictureType>(ost.last_pict_type)));
}

}  // namespace quorlane
