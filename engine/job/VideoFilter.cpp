/*
 * Sets up and runs the video filter graph of one output stream. Build chains a "buffer" source, an
 * optional "scale", then either the user's chain or a direct link, then a "format" filter and a
 * "buffersink". Push and PushEnd feed the source, and Take drains the sink, rescaling times back
 * into the source's time base; these work only after a successful Build. OpenVideoFilters
 * describes the source from a decoder or a given description, builds the graph and writes the
 * resulting size into the encoder.
 */
#include "VideoFilter.h"

#include "FFmpeg.h"
#include "LibraryPtr.h"
#include "MyUtils.h"

namespace quorlane {
namespace {

// avfilter_inout_free wants the address of a pointer, so the by-value parameter is passed; it
// frees the whole linked list.
struct InOutFree {
    void operator()(AVFilterInOut* list) const { ff::avfilter_inout_free(&list); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutFree>;

// One end of the user's chain: name, filter and pad 0.
InOutPtr MakeInOut(const char* name, AVFilterContext* filter)
{
    InOutPtr item(ff::avfilter_inout_alloc());
    if (!item) return item;
    item->name = ff::av_strdup(name);
    item->filter_ctx = filter;
    item->pad_idx = 0;
    item->next = nullptr;
    // A failed av_strdup leaves name null; the half-made item is freed and an empty pointer
    // returned, just as when allocation fails.
    if (!item->name) item.reset();
    return item;
}

// Answers nullptr for an unknown filter name or a failed creation; empty args become nullptr so
// the filter keeps its defaults.
AVFilterContext* CreateFilter(AVFilterGraph* graph, const char* filter, const char* name,
                              const std::string& args)
{
    const AVFilter* definition = ff::avfilter_get_by_name(filter);
    if (!definition) return nullptr;
    AVFilterContext* context = nullptr;
    if (ff::avfilter_graph_create_filter(&context, definition, name, args.empty() ? nullptr : args.c_str(),
                                         nullptr, graph) < 0)
        return nullptr;
    return context;
}

// Whether every plane of a reference-counted picture lies inside one of its buffers (a picture
// without buffers is copied by av_frame_ref anyway).
bool PlanesInBuffers(const AVFrame* picture)
{
    if (!picture->buf[0]) return true;
    // Planes are checked up to the first null data pointer; each must start inside [data, data +
    // size) of some buffer, or the whole picture counts as not inside.
    for (int i = 0; i < AV_NUM_DATA_POINTERS && picture->data[i]; ++i) {
        bool inside = false;
        for (int j = 0; j < AV_NUM_DATA_POINTERS && picture->buf[j] && !inside; ++j) {
            const uint8_t* start = picture->buf[j]->data;
            inside = picture->data[i] >= start && picture->data[i] < start + picture->buf[j]->size;
        }
        if (!inside) return false;
    }
    return true;
}

}  // namespace

TVideoFilterSettings VideoFilterSettingsFromJob(const TCustomFFmpeg& job)
{
    TVideoFilterSettings s;
    s.chain = job.filter_chain;
    s.crop_top = job.crop_top;
    s.crop_bottom = job.crop_bottom;
    s.crop_left = job.crop_left;
    s.crop_right = job.crop_right;
    s.pad_top = job.pad_top;
    s.pad_bottom = job.pad_bottom;
    s.pad_left = job.pad_left;
    s.pad_right = job.pad_right;
    s.frame_width = job.frame_width;
    s.frame_height = job.frame_height;
    s.sws_flags = job.scaler_flags;
    // When the scaler option context exists and its "sws_flags" can be read, that value replaces
    // the job's scaler_flags.
    if (SwsContext* scaler = job.Contexts().scaler) {
        int64_t flags = 0;
        if (ff::av_opt_get_int(scaler, "sws_flags", 0, &flags) >= 0) s.sws_flags = static_cast<int>(flags);
    }
    return s;
}

int TVideoFilterGraph::Build(const TVideoFilterSource& source, const TVideoFilterSettings& settings,
                             AVPixelFormat encoderFormat, int& encoderWidth, int& encoderHeight,
                             std::string& errorText)
{
    Release();
    // Any crop band makes the sum nonzero and is refused, so crop is zero in every size sum below.
    if (settings.crop_top + settings.crop_bottom + settings.crop_left + settings.crop_right != 0) {
        errorText = "Cannot enable crop options and filters at the same time.";
        return -1;
    }
    FilterGraphPtr graph(ff::avfilter_graph_alloc());
    if (!graph) return -1;
    // Scalers the library inserts by itself (format conversions) use the job's flags too.
    graph->scale_sws_opts = ff::av_strdup(Format("flags=%d", settings.sws_flags).c_str());
    // Failures without errorText answer -1 and leave errorText as it was; FilterGraphPtr frees the
    // half-built graph on every early return.
    if (!graph->scale_sws_opts) return -1;

    AVRational sar = source.sample_aspect_ratio;
    // A zero or negative ratio is passed as 0/1 so the buffer source gets valid arguments.
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 1};
    std::string sourceArgs =
        Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", source.width, source.height,
               static_cast<int>(source.pix_fmt), source.time_base.num, source.time_base.den, sar.num, sar.den);
    if (source.frame_rate.num > 0 && source.frame_rate.den > 0)
        sourceArgs += Format(":frame_rate=%d/%d", source.frame_rate.num, source.frame_rate.den);
    AVFilterContext* input = CreateFilter(graph.get(), "buffer", "src", sourceArgs);
    const char* formatName = ff::av_get_pix_fmt_name(encoderFormat);
    if (!input || !formatName) return -1;
    AVFilterContext* output = CreateFilter(graph.get(), "buffersink", "out", std::string());
    AVFilterContext* onlyFormat = CreateFilter(graph.get(), "format", "out_format",
                                               Format("pix_fmts=%s", formatName));
    // The format filter is linked to the sink first, so whatever comes before only has to end at
    // onlyFormat.
    if (!output || !onlyFormat || ff::avfilter_link(onlyFormat, 0, output, 0) < 0) return -1;

    AVFilterContext* last = input;
    bool scaled = false;
    const int padWidth = settings.pad_left + settings.pad_right;
    const int padHeight = settings.pad_top + settings.pad_bottom;
    // A scale is inserted when the source plus the pad bands differs from the encoder size, and it
    // targets the encoder size minus the pads. Example: a 1920x1080 source, pad_left = pad_right =
    // 20 and an encoder of 1280x720 give "1240:720".
    if (source.width + padWidth - settings.crop_left - settings.crop_right != encoderWidth ||
        source.height + padHeight - settings.crop_top - settings.crop_bottom != encoderHeight) {
        AVFilterContext* scale =
            CreateFilter(graph.get(), "scale", "scale",
                         Format("%d:%d:flags=%d", encoderWidth - padWidth, encoderHeight - padHeight, settings.sws_flags));
        if (!scale || ff::avfilter_link(last, 0, scale, 0) < 0) return -1;
        last = scale;
        scaled = true;
    }

    if (!settings.chain.empty()) {
        // The chain's open input "in" is fed by `last`; its open output "out" feeds the sink.
        InOutPtr outputs = MakeInOut("in", last);
        InOutPtr inputs = MakeInOut("out", onlyFormat);
        if (!outputs || !inputs) return -1;
        // avfilter_graph_parse_ptr rewrites both lists in place, so they are handed over as raw
        // pointers, and whatever is left in them is freed after the call.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* out = outputs.release();
        const int result = ff::avfilter_graph_parse_ptr(graph.get(), settings.chain.c_str(), &in, &out, nullptr);
        ff::avfilter_inout_free(&in);
        ff::avfilter_inout_free(&out);
        if (result < 0) return -1;
    } else if (ff::avfilter_link(last, 0, onlyFormat, 0) < 0) {
        return -1;
    }

    // Format and size negotiation happens here; only after it does the sink report the final width
    // and height.
    if (ff::avfilter_graph_config(graph.get(), nullptr) < 0) return -1;

    const int w = ff::av_buffersink_get_w(output);
    const int h = ff::av_buffersink_get_h(output);
    const bool noPad = settings.pad_top == 0 && settings.pad_bottom == 0 && settings.pad_left == 0 &&
                       settings.pad_right == 0;
    // With pad bands set, the filtered size must equal the requested frame size. Example: frame
    // 1280x720 and a chain that crops to 1200 wide is refused.
    if (!noPad && (w != settings.frame_width || h != settings.frame_height)) {
        errorText =
            "Cannot enable pad options and the filters which resize frame at the same time. (crop, rotate, scale, "
            "transpose, etc.)";
        return -1;
    }
    // The pad bands are added back. Example: w = 1240 with 20 + 20 pad gives an encoder width of
    // 1280.
    encoderWidth = w + padWidth;
    encoderHeight = h + padHeight;
    // Members change only on success; after a failure the object stays released by the Release
    // call at the start.
    graph_ = std::move(graph);
    source_ = input;
    sink_ = output;
    source_description_ = source;
    scaleInserted_ = scaled;
    filteredWidth_ = w;
    filteredHeight_ = h;
    return 0;
}

int TVideoFilterGraph::Push(const AVFrame* picture, int64_t pts, AVRational sampleAspectRatio)
{
    if (!graph_ || !picture) return AVERROR(EINVAL);
    // One frame is allocated on the first push and reused for every later one.
    if (!pushed_) pushed_.reset(ff::av_frame_alloc());
    AVFrame* copy = pushed_.get();
    if (!copy) return AVERROR(ENOMEM);
    int ref;
    if (PlanesInBuffers(picture)) {
        ref = ff::av_frame_ref(copy, picture);
    } else {
        // Planes laid over a work buffer (a deinterlaced picture): a filter that keeps pictures
        // must not see that buffer change under it, so the graph gets pixels of its own.
        copy->format = picture->format;
        copy->width = picture->width;
        copy->height = picture->height;
        ref = ff::av_frame_get_buffer(copy, 0);
        if (ref >= 0) ref = ff::av_frame_copy(copy, picture);
        if (ref >= 0) ref = ff::av_frame_copy_props(copy, picture);
    }
    // A partial reference or copy is dropped so the reused frame starts empty on the next push.
    if (ref < 0) {
        ff::av_frame_unref(copy);
        return ref;
    }
    // The caller's time and aspect ratio replace the ones the picture carries.
    copy->pts = pts;
    copy->sample_aspect_ratio = sampleAspectRatio;
    // The source takes the references and resets the frame; a refused frame is let go here.
    const int added = ff::av_buffersrc_add_frame_flags(source_, copy, 0);
    ff::av_frame_unref(copy);
    return added;
}

int TVideoFilterGraph::PushEnd()
{
    if (!graph_) return AVERROR(EINVAL);
    // A null frame tells the buffer source that the stream has ended.
    return ff::av_buffersrc_add_frame_flags(source_, nullptr, 0);
}

int TVideoFilterGraph::Take(AVFrame* picture)
{
    if (!graph_ || !picture) return AVERROR(EINVAL);
    // Releases whatever the caller's frame still referenced before it is filled again.
    ff::av_frame_unref(picture);
    const int result = ff::av_buffersink_get_frame(sink_, picture);
    // EAGAIN becomes 0, "none ready"; AVERROR_EOF and other errors pass through as negatives.
    if (result == AVERROR(EAGAIN)) return 0;
    if (result < 0) return result;
    // A missing time stays AV_NOPTS_VALUE; any other time is converted from the sink's time base.
    if (picture->pts != AV_NOPTS_VALUE)
        picture->pts = ff::av_rescale_q(picture->pts, ff::av_buffersink_get_time_base(sink_),
                                     source_description_.time_base);
    return 1;
}

AVRational TVideoFilterGraph::FilteredSampleAspectRatio() const
{
    // Before Build or after Release there is no sink, so the ratio is unknown.
    if (!sink_) return AVRational{0, 1};
    return ff::av_buffersink_get_sample_aspect_ratio(sink_);
}

void TVideoFilterGraph::Release()
{
    // pushed_ and source_description_ are kept; the frame is empty between pushes.
    graph_.reset();
    source_ = nullptr;
    sink_ = nullptr;
    scaleInserted_ = false;
    filteredWidth_ = 0;
    filteredHeight_ = 0;
}

void OpenVideoFilters(TCustomFFmpeg& job, TVideoFilterGraph& graph, const AVCodecContext* decoder,
                      AVRational timeBase, AVCodecContext* encoder)
{
    TVideoFilterSource source;
    source.width = decoder->width;
    source.height = decoder->height;
    source.pix_fmt = decoder->pix_fmt;
    source.time_base = timeBase;
    source.sample_aspect_ratio = decoder->sample_aspect_ratio;
    source.frame_rate = decoder->framerate;
    OpenVideoFilters(job, graph, source, encoder);
}

void OpenVideoFilters(TCustomFFmpeg& job, TVideoFilterGraph& graph, const TVideoFilterSource& source,
                      AVCodecContext* encoder)
{
    // Cleared first so any text after a failed Build comes from this build only.
    job.ErrorText.clear();
    int width = encoder->width;
    int height = encoder->height;
    // The encoder's current size is the target; it is written back only when Build succeeds.
    if (graph.Build(source, VideoFilterSettingsFromJob(job), encoder->pix_fmt, width, height, job.ErrorText) < 0) {
        if (!job.ErrorText.empty()) throw FFmpegException("Error opening filters: " + job.ErrorText);
        throw FFmpegException("Error opening filters!");
    }
    encoder->width = width;
    encoder->height = height;
}

}  // namespace quorlane
