// The "vfilters" stage of the run: each encoded video stream's filter graph is built at set-up,
// fed with the decoded pictures, drained at the end of its input and built again when the
// decoder changes the picture size or format.
#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"
#include "DisplayRotation.h"
#include "PictureRotation.h"
#include "VideoFilter.h"

namespace quorlane {

TVideoFilterSource TCustomFFmpeg::DecodedPictureSource(const TInputStreamState& ist) const
{
    const AVCodecParameters* par = ist.stream->codecpar;
    TVideoFilterSource source;
    // The pictures come in turned as the display matrix says (PreparePicture).
    const bool swapped = RotationSwapsSides(ist.rotator.Degrees());
    source.width = swapped ? par->height : par->width;
    source.height = swapped ? par->width : par->height;
    source.pix_fmt = static_cast<AVPixelFormat>(par->format);
    if (ist.rotator.Degrees() != 0 && !CanRotatePictureFormat(source.pix_fmt, ist.rotator.Degrees()))
        source.pix_fmt = AV_PIX_FMT_YUV444P;
    source.time_base = AV_TIME_BASE_Q;  // pictures carry the input stream's clock
    source.sample_aspect_ratio =
        ist.stream->sample_aspect_ratio.num > 0 ? ist.stream->sample_aspect_ratio : par->sample_aspect_ratio;
    if (swapped && source.sample_aspect_ratio.num > 0 && source.sample_aspect_ratio.den > 0)
        source.sample_aspect_ratio = av_inv_q(source.sample_aspect_ratio);
    source.frame_rate = ist.stream->avg_frame_rate.num > 0 ? ist.stream->avg_frame_rate : ist.stream->r_frame_rate;
    return source;
}

// The "vfilters" graph of this stream. The decoder is not open yet, so the source is described
// from the stream: pictures of another size or format are met with a new graph at run time.
void TCustomFFmpeg::BuildVideoFilters(TOutputStreamState& ost, TInputStreamState& ist)
{
    TVideoFilterSource source = DecodedPictureSource(ist);
    if (ost.colour) source.pix_fmt = AV_PIX_FMT_YUV420P;  // the colour conversion comes first
    ost.filters = std::make_unique<TVideoFilterGraph>();
    OpenVideoFilters(*this, *ost.filters, source, ost.encoder);
    // The filtered pictures' pixel shape is the encoder's (also written into the header).
    const AVRational sar = ost.filters->FilteredSampleAspectRatio();
    if (sar.num > 0 && sar.den > 0) ost.encoder->sample_aspect_ratio = sar;
    ost.filtered_picture.reset(ff::av_frame_alloc());
    if (!ost.filtered_picture) throw FFmpegException("av_mallocz fail");
}

namespace {

// Builds the colour conversion for pictures like `source`; its output keeps their size.
void BuildColourGraph(TVideoFilterGraph& graph, const TVideoFilterSource& source, const std::string& chain)
{
    TVideoFilterSettings settings;
    settings.chain = chain;
    settings.frame_width = source.width;
    settings.frame_height = source.height;
    int width = source.width;
    int height = source.height;
    std::string why;
    if (graph.Build(source, settings, AV_PIX_FMT_YUV420P, width, height, why) < 0) {
        const char* name = ff::av_get_pix_fmt_name(source.pix_fmt);
        throw FFmpegException(Format("Cannot convert the colours of %s pictures to BT.709 with \"%s\"%s%s",
                                     name ? name : "these", chain.c_str(), why.empty() ? "" : ": ", why.c_str()));
    }
}

}  // namespace

void TCustomFFmpeg::BuildColourConversion(TOutputStreamState& ost, const TInputStreamState& ist)
{
    ost.colour = std::make_unique<TVideoFilterGraph>();
    BuildColourGraph(*ost.colour, DecodedPictureSource(ist), ost.colour_chain);
    ost.coloured_picture.reset(ff::av_frame_alloc());
    if (!ost.coloured_picture) throw FFmpegException("av_mallocz fail");
}

AVFrame* TCustomFFmpeg::ColourPicture(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture)
{
    if (!ost.colour) return picture;
    TVideoFilterGraph& graph = *ost.colour;
    const TVideoFilterSource& built = graph.Source();
    if (picture->width != built.width || picture->height != built.height || picture->format != built.pix_fmt) {
        TVideoFilterSource source = built;
        source.width = picture->width;
        source.height = picture->height;
        source.pix_fmt = static_cast<AVPixelFormat>(picture->format);
        if (picture->sample_aspect_ratio.num > 0) source.sample_aspect_ratio = picture->sample_aspect_ratio;
        BuildColourGraph(graph, source, ost.colour_chain);
    }
    const AVRational sar = picture->sample_aspect_ratio.num > 0 ? picture->sample_aspect_ratio
                                                                : graph.Source().sample_aspect_ratio;
    int result = graph.Push(picture, ist.pts, sar);
    AVFrame* converted = ost.coloured_picture.get();
    if (result >= 0) result = graph.Take(converted);
    if (result < 0) throw FFmpegException("Cannot convert the picture's colours to BT.709: " + ErrorCodeText(result));
    if (result == 0) return nullptr;
    converted->interlaced_frame = picture->interlaced_frame;
    converted->top_field_first = picture->top_field_first;
    return converted;
}

void TCustomFFmpeg::FilteredVideoOutput(TOutputStreamState& ost, TInputStreamState& ist, const AVFrame* picture)
{
    TVideoFilterGraph& graph = *ost.filters;
    AVFrame* filtered = ost.filtered_picture.get();
    const int64_t decodedPts = ist.pts;
    auto refused = [this](int code) {
        const std::string text = "Error while filtering the picture: " + ErrorCodeText(code);
        if (exit_on_error) throw FFmpegException(text);
        LogMessage(this, llError, text);
    };
    // Every picture the graph has ready is encoded at the graph's time for it.
    auto encodeReady = [&] {
        for (;;) {
            const int got = graph.Take(filtered);
            if (got == 0 || got == AVERROR_EOF) break;
            if (got < 0) {
                refused(got);
                break;
            }
            if (filtered->pts != AV_NOPTS_VALUE) ist.pts = filtered->pts;
            if (filtered->sample_aspect_ratio.num != 0) ost.encoder->sample_aspect_ratio = filtered->sample_aspect_ratio;
            EncodePicture(ost, ist, filtered);
            ff::av_frame_unref(filtered);
        }
        ist.pts = decodedPts;
    };
    if (!picture) {
        if (graph.Built() && graph.PushEnd() >= 0) encodeReady();
        return;
    }
    const TVideoFilterSource& source = graph.Source();
    if (picture->width != source.width || picture->height != source.height || picture->format != source.pix_fmt) {
        if (graph.PushEnd() >= 0) encodeReady();
        RebuildVideoFilters(ost, ist, picture);
    }
    const AVRational sar = picture->sample_aspect_ratio.num > 0 ? picture->sample_aspect_ratio
                                                                : graph.Source().sample_aspect_ratio;
    const int pushed = graph.Push(picture, ist.pts, sar);
    if (pushed < 0) {
        refused(pushed);
        return;
    }
    encodeReady();
}

// The decoder changed the picture size or format: the graph is built again for the new pictures,
// towards the encoder that is already open.
void TCustomFFmpeg::RebuildVideoFilters(TOutputStreamState& ost, TInputStreamState& ist, const AVFrame* picture)
{
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(picture->format);
    LogFrameSizeChanged(ist, picture);
    TVideoFilterSource source = ost.filters->Source();
    source.width = picture->width;
    source.height = picture->height;
    source.pix_fmt = fmt;
    if (picture->sample_aspect_ratio.num > 0) source.sample_aspect_ratio = picture->sample_aspect_ratio;
    AVCodecContext* enc = ost.encoder;
    int width = enc->width;
    int height = enc->height;
    ErrorText.clear();
    if (ost.filters->Build(source, VideoFilterSettingsFromJob(*this), enc->pix_fmt, width, height, ErrorText) < 0) {
        if (!ErrorText.empty()) throw FFmpegException("Error opening filters: " + ErrorText);
        throw FFmpegException("Error opening filters!");
    }
    if (width != enc->width || height != enc->height)
        throw FFmpegException(Format("Error opening filters: the filtered size changed to %dx%d while the encoder "
                                     "takes %dx%d",
                                     width, height, enc->width, enc->height));
}

}  // namespace quorlane
