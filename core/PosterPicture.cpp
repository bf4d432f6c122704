/*
 * Opens a video file with the loaded media libraries, picks its best video stream, decodes the
 * first picture the decoder gives out and returns it encoded as one JPEG. FirstFrameJpeg sets up
 * the input and the decoder, DecodeFirstFrame feeds packets until a frame comes out, and
 * EncodeJpeg scales that frame to its display shape and runs the MJPEG encoder once. Stream
 * probing and codec opening are done holding CodecLock(). Each failure ends in std::nullopt with a
 * reason written into error.
 */
#include "PosterPicture.h"

#include <mutex>

#include "FFmpegLoader.h"
#include "LibraryPtr.h"
#include "MyUtils.h"
#include "OutputPicture.h"
#include "UnicodeProtocol.h"

namespace quorlane::core {

namespace {

// The first picture in presentation order; null at the end of the file.
FramePtr DecodeFirstFrame(AVFormatContext* input, int stream, AVCodecContext* decoder)
{
    PacketPtr packet(ff::av_packet_alloc());
    FramePtr frame(ff::av_frame_alloc());
    if (!packet || !frame) return nullptr;
    // Once reading stops, at the end of the file or on a read error, a null packet is sent so the
    // decoder gives out the frames it still holds instead of waiting for input.
    bool draining = false;
    for (;;) {
        if (!draining) {
            const int r = ff::av_read_frame(input, packet.get());
            if (r < 0) {
                draining = true;
                ff::avcodec_send_packet(decoder, nullptr);
            } else {
                // Packets of other streams are dropped, and unref empties the packet so the same
                // one is reused by the next read.
                if (packet->stream_index == stream) ff::avcodec_send_packet(decoder, packet.get());
                ff::av_packet_unref(packet.get());
            }
        }
        const int r = ff::avcodec_receive_frame(decoder, frame.get());
        if (r == 0) return frame;
        // EAGAIN while still reading means the decoder wants more packets; after the flush, or on
        // any other error, no frame will come, so the search ends.
        if (r != AVERROR(EAGAIN) || draining) return nullptr;
    }
}

std::optional<std::string> EncodeJpeg(const AVFrame& picture, std::string& error)
{
    // Stored pixels that are not square are drawn at the size the video player shows.
    int width = picture.width, height = picture.height;
    const AVRational sar = picture.sample_aspect_ratio;
    // The stored shape times the sample aspect ratio is the display ratio handed over: 720x576
    // with 16:15 gives 16·720 / (15·576) ≈ 1.333. An unset or negative ratio leaves the stored
    // size.
    if (sar.num > 0 && sar.den > 0)
        StretchToDisplayShape(width, height, static_cast<double>(sar.num) * picture.width / (static_cast<double>(sar.den) * picture.height));

    const AVCodec* codec = ff::avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        error = "no JPEG encoder";
        return std::nullopt;
    }
    CodecContextPtr encoder(ff::avcodec_alloc_context3(codec));
    encoder->width = width;
    encoder->height = height;
    // An encoder does not open without a time base; with a single picture at pts 0, no timing
    // depends on its value.
    encoder->time_base = {1, 25};
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // With the fixed-quality flag the encoder takes each frame's quality, which is why the value
    // is copied onto the frame below.
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * 3;
    {
        std::lock_guard<std::mutex> hold(CodecLock());
        if (ff::avcodec_open2(encoder.get(), codec, nullptr) < 0) {
            error = "the JPEG encoder does not open";
            return std::nullopt;
        }
    }

    // The full-range JPEG format makes the scaler widen the video's limited range.
    std::unique_ptr<SwsContext, SwsFree> scaler(
        ff::sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), width, height,
                           AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    FramePtr jpeg(ff::av_frame_alloc());
    if (!scaler || !jpeg) {
        error = "the picture cannot be converted";
        return std::nullopt;
    }
    jpeg->format = AV_PIX_FMT_YUVJ420P;
    jpeg->width = width;
    jpeg->height = height;
    jpeg->quality = encoder->global_quality;
    jpeg->pts = 0;
    // sws_scale returns the height of the slice it wrote, so zero or less means nothing was
    // converted.
    if (ff::av_frame_get_buffer(jpeg.get(), 0) < 0 ||
        ff::sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, jpeg->data, jpeg->linesize) <= 0) {
        error = "the picture cannot be converted";
        return std::nullopt;
    }
    PacketPtr packet(ff::av_packet_alloc());
    // Sending a null frame right after the picture flushes the encoder, so its one packet can be
    // received at once instead of EAGAIN.
    if (ff::avcodec_send_frame(encoder.get(), jpeg.get()) < 0 || ff::avcodec_send_frame(encoder.get(), nullptr) < 0 ||
        ff::avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        error = "the picture was not encoded";
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
}

}  // namespace

std::optional<std::string> FirstFrameJpeg(const std::wstring& videoFile, std::string& error)
{
    // The ff:: calls below need all four libraries; checking first turns a missing one into an
    // error text.
    for (TLibrary lib : {libAVCodec, libAVFormat, libAVUtil, libSwScale})
        if (!FFLoader().IsLoaded(lib)) {
            error = "the media libraries are not loaded";
            return std::nullopt;
        }
    AVFormatContext* opened = nullptr;
    if (OpenLibraryInput(&opened, ToLibraryName(videoFile), nullptr, nullptr) < 0) {
        error = "cannot open " + WideToSystem(videoFile);
        return std::nullopt;
    }
    // opened is only wrapped after success, since a failed avformat open leaves nothing to
    // release.
    LibraryInputPtr input(opened);
    {
        std::lock_guard<std::mutex> hold(CodecLock());
        if (ff::avformat_find_stream_info(input.get(), nullptr) < 0) {
            error = "cannot read the streams of " + WideToSystem(videoFile);
            return std::nullopt;
        }
    }
    const AVCodec* codec = nullptr;
    // The call also reports the decoder for the chosen stream: a negative index means no video
    // stream, a null codec that no decoder exists for it.
    const int stream = ff::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        error = "no picture to decode in " + WideToSystem(videoFile);
        return std::nullopt;
    }
    CodecContextPtr decoder(ff::avcodec_alloc_context3(codec));
    if (!decoder || ff::avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0) {
        error = "cannot set up the decoder";
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> hold(CodecLock());
        if (ff::avcodec_open2(decoder.get(), codec, nullptr) < 0) {
            error = "the video decoder does not open";
            return std::nullopt;
        }
    }
    FramePtr first = DecodeFirstFrame(input.get(), stream, decoder.get());
    if (!first) {
        error = "no picture could be decoded from " + WideToSystem(videoFile);
        return std::nullopt;
    }
    // A frame without an aspect ratio of its own takes the stream's, so EncodeJpeg can still
    // stretch it to the display shape.
    if (first->sample_aspect_ratio.num == 0) first->sample_aspect_ratio = input->streams[stream]->sample_aspect_ratio;
    return EncodeJpeg(*first, error);
}

}  // namespace quorlane::core
