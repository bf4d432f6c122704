#include "WebEncoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include "FFUtils.h"
#include "FFmpegException.h"
#include "MyUtils.h"

namespace quorlane {
namespace {

constexpr int VideoType = 0;  // option context types: video, audio, ...
constexpr int AudioType = 1;

constexpr double KeyframeSeconds = 2.0;
constexpr int H264Crf = 23;
constexpr int Vp9Crf = 32;
// libvpx's "good" deadline at speed 2: near its best compression at a few times the speed of 0.
constexpr int Vp9Speed = 2;
constexpr int64_t AacBitRate = 128000;
constexpr int64_t OpusBitRate = 96000;
// HDR pictures are tone-mapped towards this peak (nits) when the file does not state its own.
constexpr double DefaultHdrPeakNits = 1000.0;
constexpr double ReferenceWhiteNits = 100.0;

bool Given(const OptionContexts& options, int type, const char* name) { return options.WasSet(type, name); }

void SetPrivate(AVCodecContext* enc, const char* name, const std::string& value)
{
    if (enc->priv_data) ff::av_opt_set(enc->priv_data, name, value.c_str(), 0);
}

// Whether libx264 and VP9 players everywhere take the picture format: 8-bit 4:2:0.
bool IsWebPictureFormat(AVPixelFormat fmt) { return fmt == AV_PIX_FMT_YUV420P; }

const char* ZscaleTransfer(AVColorTransferCharacteristic trc)
{
    switch (trc) {
    case AVCOL_TRC_SMPTE2084: return "smpte2084";
    case AVCOL_TRC_ARIB_STD_B67: return "arib-std-b67";
    case AVCOL_TRC_BT2020_10: return "bt2020-10";
    case AVCOL_TRC_BT2020_12: return "bt2020-12";
    case AVCOL_TRC_SMPTE170M: return "601";
    case AVCOL_TRC_LINEAR: return "linear";
    case AVCOL_TRC_IEC61966_2_1: return "iec61966-2-1";
    default: return "bt709";
    }
}

const char* ZscaleMatrix(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT2020_CL: return "bt2020c";
    case AVCOL_SPC_BT709: return "bt709";
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG: return "smpte170m";
    default: return "bt2020nc";
    }
}

// The peak light of an HDR stream in nits: its content light level, else its mastering display,
// else a common grading peak.
double HdrPeakNits(const AVStream* stream)
{
    size_t size = 0;
    const uint8_t* data = ff::av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
    if (data && size >= sizeof(AVContentLightMetadata)) {
        const auto* light = reinterpret_cast<const AVContentLightMetadata*>(data);
        if (light->MaxCLL > 0) return light->MaxCLL;
    }
    data = ff::av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
    if (data && size >= sizeof(AVMasteringDisplayMetadata)) {
        const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(data);
        if (display->has_luminance && display->max_luminance.den > 0 && display->max_luminance.num > 0)
            return av_q2d(display->max_luminance);
    }
    return DefaultHdrPeakNits;
}

// The matrix the source's pictures were made with: the stated one, else what players assume for
// the size (BT.709 for pictures larger than standard definition).
AVColorSpace EffectiveMatrix(const AVCodecParameters* par)
{
    switch (par->color_space) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return par->color_space;
    default: return par->width > 1024 || par->height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
}

const char* ScaleMatrix(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709: return "bt709";
    case AVCOL_SPC_SMPTE240M: return "smpte240m";
    case AVCOL_SPC_FCC: return "fcc";
    default: return "bt601";
    }
}

}  // namespace

TWebCodec WebCodecOf(const AVCodec* codec)
{
    if (!codec || !codec->name) return TWebCodec::None;
    const std::string name = codec->name;
    if (name == "libx264") return TWebCodec::H264;
    if (name == "libvpx-vp9") return TWebCodec::VP9;
    if (name == "aac") return TWebCodec::AAC;
    if (name == "libopus") return TWebCodec::Opus;
    return TWebCodec::None;
}

void CheckWebVideoEncoder(TWebCodec web, const OptionContexts& options, int pass)
{
    // x264 aims at a size only with a bit rate; its constant quality cannot be spread over two passes.
    if (web == TWebCodec::H264 && pass != 0 && !Given(options, VideoType, "b"))
        throw FFmpegException("Two-pass H.264 needs a video bit rate to aim at (VideoBitrate, option \"b\"); "
                              "for constant quality encode in one pass");
}

void SetUpWebVideoEncoder(AVCodecContext* enc, TWebCodec web, const OptionContexts& options, bool pixelFormatGiven)
{
    if (web != TWebCodec::H264 && web != TWebCodec::VP9) return;
    if (!pixelFormatGiven) enc->pix_fmt = AV_PIX_FMT_YUV420P;
    if (!Given(options, VideoType, "color_primaries")) enc->color_primaries = AVCOL_PRI_BT709;
    if (!Given(options, VideoType, "color_trc")) enc->color_trc = AVCOL_TRC_BT709;
    if (!Given(options, VideoType, "colorspace")) enc->colorspace = AVCOL_SPC_BT709;
    if (!Given(options, VideoType, "color_range")) enc->color_range = AVCOL_RANGE_MPEG;
    if (!Given(options, VideoType, "g") && enc->gop_size != 0) {
        const double fps = enc->framerate.num > 0 && enc->framerate.den > 0 ? av_q2d(enc->framerate)
                                                                            : 1.0 / av_q2d(enc->time_base);
        enc->gop_size = std::max(1, static_cast<int>(std::lround(fps * KeyframeSeconds)));
    }
    const bool bitRateGiven = Given(options, VideoType, "b");
    const bool qualityGiven = Given(options, VideoType, "crf") || Given(options, VideoType, "qp");
    if (web == TWebCodec::H264) {
        SetPrivate(enc, "preset", "medium");
        if (IsWebPictureFormat(enc->pix_fmt)) SetPrivate(enc, "profile", "high");
        if (!bitRateGiven) {
            enc->bit_rate = 0;
            if (!qualityGiven) SetPrivate(enc, "crf", std::to_string(H264Crf));
        }
    } else {
        SetPrivate(enc, "deadline", "good");
        SetPrivate(enc, "cpu-used", std::to_string(Vp9Speed));
        SetPrivate(enc, "row-mt", "1");
        if (!bitRateGiven) {
            enc->bit_rate = 0;  // constant quality, no bit-rate cap
            if (!qualityGiven) SetPrivate(enc, "crf", std::to_string(Vp9Crf));
        }
    }
}

void SetUpWebAudioEncoder(AVCodecContext* enc, TWebCodec web, const OptionContexts& options)
{
    if (web != TWebCodec::AAC && web != TWebCodec::Opus) return;
    if (!Given(options, AudioType, "b")) enc->bit_rate = web == TWebCodec::AAC ? AacBitRate : OpusBitRate;
}

void SetUpWebEncoderRun(AVCodecContext* enc, TWebCodec web, int coreShare, const std::string& passLogName)
{
    const int share = std::max(1, coreShare);
    if (web == TWebCodec::H264) {
        // x264's own rule for a machine: half as many frame threads again as cores.
        enc->thread_count = share > 1 ? share * 3 / 2 : 1;
        if (!passLogName.empty()) SetPrivate(enc, "stats", passLogName);
    } else if (web == TWebCodec::VP9) {
        enc->thread_count = share;
        // Tile columns at least 256 pixels wide, as many as the width holds (at most 64).
        int columns = 0;
        while (columns < 6 && (enc->width >> (columns + 1)) >= 256) ++columns;
        SetPrivate(enc, "tile-columns", std::to_string(columns));
    }
}

bool WritesOwnPassLog(TWebCodec web) { return web == TWebCodec::H264; }

std::string WebColourChain(const AVStream* stream)
{
    const AVCodecParameters* par = stream->codecpar;
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
    if (!desc) return std::string();
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    if (!rgb && desc->nb_components < 3) return std::string();  // grey: no colour to convert
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(par->format);
    const bool fullRange = par->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P ||
                           fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P || fmt == AV_PIX_FMT_YUVJ440P ||
                           fmt == AV_PIX_FMT_YUVJ411P;
    const AVColorTransferCharacteristic trc = par->color_trc;
    const bool hdr = trc == AVCOL_TRC_SMPTE2084 || trc == AVCOL_TRC_ARIB_STD_B67;
    const bool wide = par->color_primaries == AVCOL_PRI_BT2020 || par->color_space == AVCOL_SPC_BT2020_NCL ||
                      par->color_space == AVCOL_SPC_BT2020_CL;
    if (hdr || wide) {
        // Light is made linear (display light, with BT.1886's curve for the SDR transfers), HDR
        // highlights are tone-mapped to the display's white, the BT.2020 gamut is mapped into
        // BT.709's, colours outside it are clipped (16-bit integers hold no negative light), and
        // BT.709's curve and matrix make the pictures.
        std::string chain = Format("zscale=tin=%s:min=%s:pin=%s:rin=%s:t=linear:npl=%.0f,format=gbrpf32le",
                                   ZscaleTransfer(trc), rgb ? "gbr" : ZscaleMatrix(par->color_space),
                                   par->color_primaries == AVCOL_PRI_BT709 ? "bt709" : "bt2020",
                                   fullRange ? "full" : "limited", ReferenceWhiteNits);
        if (hdr)
            chain += Format(",tonemap=tonemap=hable:desat=0:peak=%.4g", HdrPeakNits(stream) / ReferenceWhiteNits);
        chain += ",zscale=p=bt709,format=gbrp16le,zscale=t=bt709:m=bt709:r=limited:d=ordered";
        return chain;
    }
    const AVColorSpace matrix = EffectiveMatrix(par);
    if (!rgb && !fullRange && matrix == AVCOL_SPC_BT709) return std::string();
    return Format("scale=in_color_matrix=%s:out_color_matrix=bt709:in_range=%s:out_range=limited",
                  rgb ? "bt709" : ScaleMatrix(matrix), fullRange ? "full" : "limited");
}

void WebPadColour(const int padColour[3], int webColour[3])
{
    const double y = padColour[0], cb = padColour[1] - 128.0, cr = padColour[2] - 128.0;
    auto unit = [](double v) { return std::clamp(v / 255.0, 0.0, 1.0); };
    const double r = unit(y + 1.402 * cr), g = unit(y - 0.344136 * cb - 0.714136 * cr), b = unit(y + 1.772 * cb);
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    webColour[0] = static_cast<int>(std::lround(16 + 219 * luma));
    webColour[1] = static_cast<int>(std::lround(128 + 224 * (b - luma) / 1.8556));
    webColour[2] = static_cast<int>(std::lround(128 + 224 * (r - luma) / 1.5748));
}

void AddWebMuxerOptions(const AVFormatContext* oc, AVDictionary** options)
{
    if (!oc || !oc->oformat || !oc->oformat->name) return;
    const std::string name = oc->oformat->name;
    if (name != "mp4" && name != "mov" && name != "ipod") return;
    if (!ff::av_dict_get(*options, "movflags", nullptr, 0)) ff::av_dict_set(options, "movflags", "+faststart", 0);
}

}  // namespace quorlane
