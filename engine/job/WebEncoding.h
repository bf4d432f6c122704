// The encoders of today's web pages (H.264 by libx264, VP9 by libvpx-vp9, AAC, Opus) and how the
// job sets them up so that an MP4 or WebM plays in every browser:
//
//   - each starts from its own defaults (x264's "medium", libvpx's quantizer range), not from the
//     generic ones the job's other encoders keep;
//   - pictures are 8-bit 4:2:0 with the BT.709 colour description written; a source of another
//     colour space is converted (zscale and tonemap for BT.2020 and HDR, the scaler's matrices for
//     BT.601, full range or RGB), never just reinterpreted;
//   - rate control is quality-based unless the caller gave a bit rate ("b"/"vb", VideoBitrate):
//     x264 CRF 23 and profile High, VP9 CRF 32 without a bit-rate cap, row threads and tile
//     columns by width; a keyframe at least every two seconds unless "g" was given;
//   - sound: AAC-LC 128 kb/s and Opus 96 kb/s unless a bit rate was given;
//   - MP4 and QuickTime files get their index at the front (movflags +faststart);
//   - the frame and row threads follow the task's share of the cores (EncoderThreads).
//
// Every default yields to an option the caller set (private ones like "crf", "preset",
// "cpu-used", "tile-columns" through the option lines).
#pragma once

#include <string>

#include "FFmpegEntryPoints.h"

namespace quorlane {

struct OptionContexts;

enum class TWebCodec { None, H264, VP9, AAC, Opus };

// The web encoder an encoder is, by name (none for every other encoder).
TWebCodec WebCodecOf(const AVCodec* codec);

// Before a video stream is created: throws FFmpegException when two-pass H.264 has no bit rate
// to aim at.
void CheckWebVideoEncoder(TWebCodec web, const OptionContexts& options, int pass);

// Stream creation: the encoder context was allocated for `codec` (its own defaults) and has the
// caller's recorded options, time base and size. Sets the picture format, colour description,
// keyframe distance and rate-control defaults.
void SetUpWebVideoEncoder(AVCodecContext* enc, TWebCodec web, const OptionContexts& options, bool pixelFormatGiven);
void SetUpWebAudioEncoder(AVCodecContext* enc, TWebCodec web, const OptionContexts& options);

// Before the encoder opens (its size is final): threads from the task's share of the cores, VP9
// tile columns by width, and x264's own two-pass statistics file (`passLogName`, empty without
// two passes). Options the caller recorded are applied after these by the open itself.
void SetUpWebEncoderRun(AVCodecContext* enc, TWebCodec web, int coreShare, const std::string& passLogName);

// Whether the encoder keeps its own two-pass statistics file instead of the job's log.
bool WritesOwnPassLog(TWebCodec web);

// The filter chain that turns the source's pictures into 8-bit 4:2:0 BT.709 limited-range ones,
// or empty when the scaler's plain conversion is already right (BT.709 sources of any depth).
// `stream` gives the HDR light levels it may carry.
std::string WebColourChain(const AVStream* stream);

// The job's pad colour (full-range Y'CbCr, as the "padcolor" option stores it) as BT.709
// limited-range code values: black bands are at black level, not below it.
void WebPadColour(const int padColour[3], int webColour[3]);

// Muxer options of web outputs: MP4 and QuickTime files with their index at the front, unless
// the caller gave "movflags".
void AddWebMuxerOptions(const AVFormatContext* oc, AVDictionary** options);

}  // namespace quorlane
