/*
 * Gathers what a finished web output holds, in two passes over one file. The whole file is first
 * read into memory and scanned byte by byte for its top-level MP4 boxes, a Matroska DocType and
 * x264's settings text. libavformat then opens the file again, and the best video and sound
 * streams give their parameters. Every packet is then decoded, so frame counts, timing, colour
 * tags, keyframe gaps, the first picture's planes and the sound's RMS come from the decoded
 * frames. If the demuxer cannot open or probe the file, the byte facts are returned with opened
 * still false. SmallestH264Level is a separate lookup in the H.264 level table.
 */
#include "WebOutputFacts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "EntryPoints.h"
#include "FFmpegLoader.h"
#include "LibraryPtr.h"

namespace quorlane::test {
namespace {

// Reads the whole file into memory. A file that cannot be opened yields an empty vector, so every
// byte-level fact keeps its default.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a big-endian 32-bit word, the form MP4 box headers use for their sizes; p must have four
// readable bytes.
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The offsets of the top-level "moov" and "mdat" boxes.
void ReadBoxes(const std::vector<uint8_t>& bytes, WebOutputFacts& facts)
{
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = Be32(&bytes[at]);
        const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        // A size word of 1 means a 64-bit size follows the type, and 0 means the box runs to the
        // end of the file.
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[at + 8 + i];
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        // Only the first box of each type is kept, so a later box of the same type does not move
        // the offset.
        if (type == "moov" && facts.moovOffset < 0) facts.moovOffset = static_cast<int64_t>(at);
        if (type == "mdat" && facts.mdatOffset < 0) facts.mdatOffset = static_cast<int64_t>(at);
        // A size under 8 cannot advance past its own header, so the walk stops rather than
        // looping; this includes a 64-bit size whose bytes ran past the end, which stays 1.
        // Example: a 32-byte ftyp at 0 moves at to 32, where the next header is read.
        if (size < 8) break;
        at += size;
    }
}

// The DocType of a Matroska file's EBML header (element 0x4282).
std::string DocType(const std::vector<uint8_t>& bytes)
{
    static const uint8_t id[] = {0x42, 0x82};
    // Only the first 64 bytes are searched. The byte after the two-byte ID is read as a one-byte
    // EBML length: its top bit marks that form and the low seven bits give the length.
    auto it = std::search(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64), std::begin(id), std::end(id));
    if (it == bytes.end() || it + 3 > bytes.end()) return std::string();
    const uint8_t sizeByte = *(it + 2);
    // Longer EBML length forms are not read; they give an empty DocType.
    if (!(sizeByte & 0x80)) return std::string();
    const size_t size = sizeByte & 0x7F;
    // A length reaching past the data gives an empty string rather than a read beyond it.
    if (it + 3 + size > bytes.end()) return std::string();
    return std::string(it + 3, it + 3 + size);
}

// x264 keeps its settings as text in the first picture's user data.
std::string X264Settings(const std::vector<uint8_t>& bytes)
{
    static const std::string mark = "options: ";
    // The whole file is searched, so the first mark anywhere wins. The text runs from after the
    // mark to the next zero byte, or to the end of the file when none follows.
    auto it = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
    if (it == bytes.end()) return std::string();
    auto end = std::find(it, bytes.end(), 0);
    return std::string(it + mark.size(), end);
}

// Returns sample i of one channel scaled to full scale 1.0. Planar formats keep each channel in
// its own plane at index i; packed ones interleave, so stereo sample 3 of channel 1 sits at 3 * 2
// + 1 = 7.
double SampleValue(const AVFrame* f, int channel, int i)
{
    const int fmt = f->format;
    const bool planar = fmt >= AV_SAMPLE_FMT_U8P && fmt <= AV_SAMPLE_FMT_DBLP;
    const int channels = f->ch_layout.nb_channels;
    const uint8_t* d = f->extended_data[planar ? channel : 0];
    const int k = planar ? i : i * channels + channel;
    // Subtracting U8P maps each planar format to its packed twin, which relies on libavutil
    // listing the packed formats from U8 at zero in the same order as the planar ones. Formats
    // with no case, such as U8 and S64, give 0 and so count as silence in the RMS.
    switch (planar ? fmt - AV_SAMPLE_FMT_U8P : fmt) {
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(d)[k];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(d)[k];
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(d)[k] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(d)[k] / 2147483648.0;
    default: return 0;
    }
}

}  // namespace

// The byte-level facts come before any demuxing, so they exist even for a file the demuxer
// rejects.
WebOutputFacts ReadWebOutput(const std::string& path)
{
    WebOutputFacts facts;
    const std::vector<uint8_t> bytes = FileBytes(path);
    facts.fileSize = static_cast<int64_t>(bytes.size());
    ReadBoxes(bytes, facts);
    facts.docType = DocType(bytes);
    facts.x264Settings = X264Settings(bytes);

    AVFormatContext* raw = nullptr;
    if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return facts;
    // The owner is made only after a successful open; avformat_close_input takes a pointer to the
    // pointer, hence the lambda.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ic(raw, [](AVFormatContext* c) { ff::avformat_close_input(&c); });
    {
        // Stream probing here and avcodec_open2 in openDecoder take the same CodecLock().
        std::lock_guard<std::mutex> lock(CodecLock());
        if (ff::avformat_find_stream_info(ic.get(), nullptr) < 0) return facts;
    }
    facts.opened = true;
    facts.container = ic->iformat->name;
    // The container's duration is in AV_TIME_BASE units (microseconds); an unknown or zero
    // duration stays 0.
    facts.duration = ic->duration > 0 ? ic->duration / 1e6 : 0;
    // Either index is negative when the file has no such stream, and then no packet's stream_index
    // matches it in the read loop.
    const int v = ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int a = ff::av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);

    CodecContextPtr vdec, adec;
    // On a missing decoder or a failed open, dec stays empty. The read loop then skips that
    // stream's packets, so its frame and sample counts stay 0 while its parameters are still
    // reported.
    auto openDecoder = [&](int index, CodecContextPtr& dec) {
        const AVCodecParameters* par = ic->streams[index]->codecpar;
        const AVCodec* codec = ff::avcodec_find_decoder(par->codec_id);
        if (!codec) return;
        dec.reset(ff::avcodec_alloc_context3(codec));
        ff::avcodec_parameters_to_context(dec.get(), par);
        dec->pkt_timebase = ic->streams[index]->time_base;
        std::lock_guard<std::mutex> lock(CodecLock());
        if (ff::avcodec_open2(dec.get(), codec, nullptr) < 0) dec.reset();
    };
    if (v >= 0) {
        const AVStream* st = ic->streams[v];
        const AVCodecParameters* par = st->codecpar;
        facts.videoCodec = ff::avcodec_get_name(par->codec_id);
        facts.videoProfile = par->profile;
        // avcC extradata starts with configurationVersion 1 and carries the level at byte 3.
        // Extradata starting with a zero byte, as Annex B does, leaves level at 0.
        if (par->codec_id == AV_CODEC_ID_H264 && par->extradata_size > 4 && par->extradata[0] == 1)
            facts.level = par->extradata[3];  // avcC: AVCLevelIndication
        const char* fmt = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
        facts.pixelFormat = fmt ? fmt : "";
        facts.width = par->width;
        facts.height = par->height;
        // The stream's ratio wins when its numerator is set; otherwise the codec parameters' ratio
        // is used.
        const AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
        facts.sarNum = sar.num;
        facts.sarDen = sar.den;
        facts.primaries = par->color_primaries;
        facts.transfer = par->color_trc;
        facts.matrix = par->color_space;
        facts.range = par->color_range;
        // Only the side data's presence is recorded, not the rotation it holds.
        facts.displayMatrix = ff::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr) != nullptr;
        facts.frameRate = st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0;
        openDecoder(v, vdec);
    }
    if (a >= 0) {
        const AVCodecParameters* par = ic->streams[a]->codecpar;
        facts.audioCodec = ff::avcodec_get_name(par->codec_id);
        facts.audioProfile = par->profile;
        facts.sampleRate = par->sample_rate;
        facts.channels = par->ch_layout.nb_channels;
        openDecoder(a, adec);
    }

    PacketPtr pkt(ff::av_packet_alloc());
    FramePtr frame(ff::av_frame_alloc());
    double squares = 0;
    int64_t squareCount = 0;
    std::vector<double> keyTimes;
    double firstVideo = -1, lastVideo = 0, lastDuration = 0;
    // Drains every frame the decoder has ready. EAGAIN or EOF end the drain normally; any other
    // error counts once and ends it. Each frame is unreferenced after use so the one AVFrame can
    // be reused.
    auto takeFrames = [&](AVCodecContext* dec, bool video) {
        for (;;) {
            const int got = ff::avcodec_receive_frame(dec, frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) {
                ++facts.decodeErrors;
                return;
            }
            if (video) {
                const AVRational tb = ic->streams[v]->time_base;
                const double t = frame->best_effort_timestamp * av_q2d(tb);
                // firstVideo keeps the earliest timestamp and lastVideo the latest, because
                // decoded frames need not arrive in time order.
                if (firstVideo < 0 || t < firstVideo) firstVideo = t;
                if (t >= lastVideo) {
                    lastVideo = t;
                    // The latest frame's length comes from its packet duration or, without one,
                    // from the average rate: at 25 fps a last frame at 2.96 s gives videoEnd 3.0.
                    lastDuration = frame->pkt_duration > 0 ? frame->pkt_duration * av_q2d(tb)
                                                           : (facts.frameRate > 0 ? 1 / facts.frameRate : 0);
                }
                // Compared with the stream-level tags read above, so a stream whose tags appear
                // only on frames counts every frame here.
                if (frame->color_primaries != facts.primaries || frame->color_trc != facts.transfer ||
                    frame->colorspace != facts.matrix || frame->color_range != facts.range)
                    ++facts.framesTaggedOtherwise;
                // Only the very first decoded frame is a candidate, so if it is not YUV420P no
                // planes are kept at all. Rows are copied one by one because linesize may exceed
                // the width, which leaves yStride equal to the width.
                if (facts.videoFrames == 0 && frame->format == AV_PIX_FMT_YUV420P) {
                    facts.yStride = frame->width;
                    facts.cStride = frame->width / 2;
                    facts.y.resize(static_cast<size_t>(frame->width) * frame->height);
                    facts.cb.resize(static_cast<size_t>(facts.cStride) * (frame->height / 2));
                    facts.cr.resize(facts.cb.size());
                    for (int r = 0; r < frame->height; ++r)
                        std::memcpy(&facts.y[static_cast<size_t>(r) * frame->width], frame->data[0] + r * frame->linesize[0], frame->width);
                    for (int r = 0; r < frame->height / 2; ++r) {
                        std::memcpy(&facts.cb[static_cast<size_t>(r) * facts.cStride], frame->data[1] + r * frame->linesize[1], facts.cStride);
                        std::memcpy(&facts.cr[static_cast<size_t>(r) * facts.cStride], frame->data[2] + r * frame->linesize[2], facts.cStride);
                    }
                }
                ++facts.videoFrames;
            } else {
                // nb_samples is per channel, while squares sums over every channel's samples.
                facts.audioSamples += frame->nb_samples;
                for (int ch = 0; ch < frame->ch_layout.nb_channels; ++ch)
                    for (int i = 0; i < frame->nb_samples; ++i) {
                        const double s = SampleValue(frame.get(), ch, i);
                        squares += s * s;
                        ++squareCount;
                    }
            }
            ff::av_frame_unref(frame.get());
        }
    };
    while (ff::av_read_frame(ic.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == v && vdec) {
            // Keyframe times come from the demuxer's packet flag, in packet order, before
            // decoding.
            if (pkt->flags & AV_PKT_FLAG_KEY) keyTimes.push_back(pkt->pts * av_q2d(ic->streams[v]->time_base));
            // A rejected packet counts an error, but the decoder is still drained.
            if (ff::avcodec_send_packet(vdec.get(), pkt.get()) < 0) ++facts.decodeErrors;
            takeFrames(vdec.get(), true);
        } else if (pkt->stream_index == a && adec) {
            if (ff::avcodec_send_packet(adec.get(), pkt.get()) < 0) ++facts.decodeErrors;
            takeFrames(adec.get(), false);
        }
        // Packets of other streams, or of a stream without a decoder, are only released.
        ff::av_packet_unref(pkt.get());
    }
    if (vdec) {
        // A null packet starts draining, so frames the decoder still holds, such as those delayed
        // for reordering, reach takeFrames. Without it the last pictures and samples would go
        // uncounted.
        ff::avcodec_send_packet(vdec.get(), nullptr);
        takeFrames(vdec.get(), true);
    }
    if (adec) {
        ff::avcodec_send_packet(adec.get(), nullptr);
        takeFrames(adec.get(), false);
    }
    // RMS over all channels' samples: a steady sine peaking at 0.8 gives about 0.566.
    facts.audioRms = squareCount ? std::sqrt(squares / static_cast<double>(squareCount)) : 0;
    facts.videoStart = firstVideo < 0 ? 0 : firstVideo;
    facts.videoEnd = lastVideo + lastDuration;
    // Sorting puts keyframe times in presentation order. Gaps run from videoStart to the first
    // keyframe, between keyframes, and from the last one to videoEnd: keyframes at 0, 2 and 4 s
    // with videoEnd 5 give 0, 2, 2 and 1, so 2 s. With no keyframes the gap is the whole video
    // span.
    std::sort(keyTimes.begin(), keyTimes.end());
    double previous = facts.videoStart;
    for (double t : keyTimes) {
        facts.longestKeyframeGap = std::max(facts.longestKeyframeGap, t - previous);
        previous = t;
    }
    facts.longestKeyframeGap = std::max(facts.longestKeyframeGap, facts.videoEnd - previous);
    return facts;
}

int SmallestH264Level(int width, int height, double fps)
{
    struct Level {
        int idc;
        double macroblocksPerSecond;
        int frameMacroblocks;
    };
    // The standard's table A-1.
    static const Level levels[] = {{10, 1485, 99},      {11, 3000, 396},     {12, 6000, 396},     {13, 11880, 396},
                                   {20, 11880, 396},    {21, 19800, 792},    {22, 20250, 1620},   {30, 40500, 1620},
                                   {31, 108000, 3600},  {32, 216000, 5120},  {40, 245760, 8192},  {41, 245760, 8192},
                                   {42, 522240, 8704},  {50, 589824, 22080}, {51, 983040, 36864}, {52, 2073600, 36864}};
    // Frame size in 16x16 macroblocks, rounding partial ones up: 1920x1080 gives 120 * 68 = 8160.
    const int frame = ((width + 15) / 16) * ((height + 15) / 16);
    // The table ascends, so the first level that fits both limits is the smallest. 1920x1080 at 30
    // fps needs 244800 macroblocks a second and lands on 40, and 1280x720 at 30 fps fills level 31
    // exactly. Returns 0 when no listed level is enough.
    for (const Level& l : levels)
        if (frame <= l.frameMacroblocks && frame * fps <= l.macroblocksPerSecond) return l.idc;
    return 0;
}

}  // namespace quorlane::test
