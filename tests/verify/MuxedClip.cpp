/*
 * Writes a short synthetic test clip to the container the path's extension names, with a gradient
 * video stream and/or a 440 Hz tone, each only when the spec asks for it. WriteMuxedClip creates
 * the output context, openEncoder sets up each encoder and its stream, and the main loop sends one
 * picture and then enough audio frames to reach that picture's end time. Every frame goes through
 * encode, which forwards the encoder's packets to the interleaving muxer. Both encoders are then
 * drained, and the trailer is written before the file is closed. The result is an empty string on
 * success, or otherwise the text of the first error.
 */
#include "MuxedClip.h"

#include <cmath>
#include <memory>

#include "EntryPoints.h"
#include "FFmpegLoader.h"
#include "LibraryPtr.h"

namespace quorlane::test {

namespace {

using quorlane::CodecLock;

using OutputPtr = OutputContextPtr;
using CodecPtr = CodecContextPtr;

// Turns a libav error code into a message prefixed by what; the buffer is zeroed so it always
// holds a terminated string.
std::string errorText(const char* what, int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    ff::av_strerror(err, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

// One encoder and the stream it feeds; the stream belongs to the format context, while the codec
// context is owned here.
struct Output {
    CodecPtr codec;
    AVStream* stream = nullptr;
};

// Sends frame (nullptr drains) and writes every packet the encoder gives back.
int encode(AVFormatContext* oc, Output& o, AVFrame* frame, AVPacket* pkt)
{
    int err = ff::avcodec_send_frame(o.codec.get(), frame);
    if (err < 0) return err;
    for (;;) {
        err = ff::avcodec_receive_packet(o.codec.get(), pkt);
        // EAGAIN means the encoder wants more input, and EOF comes after a drain; both end this
        // call successfully.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return 0;
        if (err < 0) return err;
        // Packets come out in the codec time base (1/fps or 1/sampleRate), but the muxer may have
        // replaced the stream time base when the header was written, so they are rescaled here.
        ff::av_packet_rescale_ts(pkt, o.codec->time_base, o.stream->time_base);
        pkt->stream_index = o.stream->index;
        if ((err = ff::av_interleaved_write_frame(oc, pkt)) < 0) return err;
    }
}

// Configures and opens the named encoder, then adds a matching stream to oc; it returns an empty
// string on success.
std::string openEncoder(AVFormatContext* oc, const char* name, Output& o, const MuxedClipSpec& s, bool video)
{
    const AVCodec* codec = ff::avcodec_find_encoder_by_name(name);
    if (!codec) return std::string("encoder ") + name + " not found";
    o.codec.reset(ff::avcodec_alloc_context3(codec));
    AVCodecContext* c = o.codec.get();
    if (video) {
        c->width = s.width;
        c->height = s.height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // A time base of 1/fps lets a frame's pts simply be its index.
        c->time_base = AVRational{1, s.fps};
        c->framerate = AVRational{s.fps, 1};
        c->bit_rate = 300000;
        // One key frame per second of video.
        c->gop_size = s.fps;
    } else {
        c->sample_rate = s.sampleRate;
        ff::av_channel_layout_default(&c->ch_layout, s.channels);
        // Starts from the encoder's first listed format, or S16P if it lists none, then switches
        // to FLTP if that is offered; drawSound writes FLTP, S32P, or int16 for anything else.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_FLTP) c->sample_fmt = *f;
        c->bit_rate = 64000;
        // A time base of 1/sampleRate makes audio pts a running sample count.
        c->time_base = AVRational{1, s.sampleRate};
    }
    // Containers that want codec extradata in the header need the encoder to produce it globally.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int err;
    {
        // Opening the codec is serialized through the shared CodecLock.
        std::lock_guard<std::mutex> lock(CodecLock());
        err = ff::avcodec_open2(c, codec, nullptr);
    }
    if (err < 0) return errorText(name, err);
    o.stream = ff::avformat_new_stream(oc, nullptr);
    if (!o.stream) return "cannot add a stream";
    o.stream->time_base = c->time_base;
    if (video) o.stream->avg_frame_rate = c->framerate;
    // The stream's codec parameters must be filled before avformat_write_header.
    if ((err = ff::avcodec_parameters_from_context(o.stream->codecpar, c)) < 0) return errorText(name, err);
    return {};
}

// A moving gradient, so that the encoder has real work and inter frames.
void drawPicture(AVFrame* f, int index)
{
    // The luma value wraps modulo 256 and shifts by 3 per frame; for example x=10, y=5, index=2
    // gives 21.
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + 3 * index);
    // The chroma planes are half size in each direction for YUV420P.
    for (int y = 0; y < f->height / 2; ++y)
        for (int x = 0; x < f->width / 2; ++x) {
            f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + index);
            f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(96 + x);
        }
}

// A 440 Hz tone in whatever planar format the encoder takes.
void drawSound(AVFrame* f, int64_t firstSample)
{
    for (int ch = 0; ch < f->ch_layout.nb_channels; ++ch)
        for (int i = 0; i < f->nb_samples; ++i) {
            // Phase comes from the absolute sample index, so the tone stays continuous across
            // frame boundaries; the amplitude is 0.3 of full scale.
            const double v = 0.3 * std::sin(2 * M_PI * 440.0 * static_cast<double>(firstSample + i) / f->sample_rate);
            switch (f->format) {
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(f->data[ch])[i] = static_cast<float>(v); break;
            case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t*>(f->data[ch])[i] = static_cast<int32_t>(v * INT32_MAX); break;
            default: reinterpret_cast<int16_t*>(f->data[ch])[i] = static_cast<int16_t>(v * INT16_MAX); break;
            }
        }
}

}  // namespace

std::string WriteMuxedClip(const std::string& path, const MuxedClipSpec& clipSpec)
{
    AVFormatContext* raw = nullptr;
    int err = ff::avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str());
    if (err < 0) return errorText("output context", err);
    OutputPtr oc(raw);
    Output video, audio;
    std::string failure;
    // Each openEncoder result is kept in failure and returned when it is not empty.
    if (clipSpec.video && !(failure = openEncoder(oc.get(), "flv", video, clipSpec, true)).empty()) return failure;
    if (clipSpec.audio && !(failure = openEncoder(oc.get(), "libmp3lame", audio, clipSpec, false)).empty()) return failure;
    // The file must be open before the header is written.
    if ((err = ff::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return errorText("open", err);
    if ((err = ff::avformat_write_header(oc.get(), nullptr)) < 0) return errorText("write header", err);

    // One frame object serves both video and audio, and av_frame_unref clears it before each
    // reuse.
    PacketPtr pkt(ff::av_packet_alloc());
    FramePtr frame(ff::av_frame_alloc());
    int64_t samples = 0;
    const int frames = clipSpec.fps * clipSpec.seconds;
    for (int i = 0; i < frames; ++i) {
        if (clipSpec.video) {
            ff::av_frame_unref(frame.get());
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = clipSpec.width;
            frame->height = clipSpec.height;
            if ((err = ff::av_frame_get_buffer(frame.get(), 0)) < 0) return errorText("picture", err);
            drawPicture(frame.get(), i);
            frame->pts = i;
            if ((err = encode(oc.get(), video, frame.get(), pkt.get())) < 0) return errorText("video", err);
        }
        // Sound up to the end of this picture, in whole encoder frames.
        while (clipSpec.audio && samples < int64_t{i + 1} * clipSpec.sampleRate / clipSpec.fps) {
            ff::av_frame_unref(frame.get());
            frame->format = audio.codec->sample_fmt;
            // Audio advances in whole encoder frames, so it can run past a picture's end. For
            // example, at 44100 Hz, 25 fps and 1152-sample frames, picture 0 ends at sample 1764,
            // so two frames are sent and samples reaches 2304.
            frame->nb_samples = audio.codec->frame_size;
            frame->sample_rate = clipSpec.sampleRate;
            ff::av_channel_layout_copy(&frame->ch_layout, &audio.codec->ch_layout);
            if ((err = ff::av_frame_get_buffer(frame.get(), 0)) < 0) return errorText("sound", err);
            drawSound(frame.get(), samples);
            frame->pts = samples;
            samples += frame->nb_samples;
            if ((err = encode(oc.get(), audio, frame.get(), pkt.get())) < 0) return errorText("audio", err);
        }
    }
    // Draining with a null frame flushes the packets the encoders still hold.
    if (clipSpec.video && (err = encode(oc.get(), video, nullptr, pkt.get())) < 0) return errorText("video drain", err);
    if (clipSpec.audio && (err = encode(oc.get(), audio, nullptr, pkt.get())) < 0) return errorText("audio drain", err);
    if ((err = ff::av_write_trailer(oc.get())) < 0) return errorText("write trailer", err);
    // Closes the file after the trailer is written.
    if ((err = ff::avio_closep(&oc->pb)) < 0) return errorText("close", err);
    return {};
}

}  // namespace quorlane::test
