// What a browser would meet in an MP4 or WebM output: read back with the libraries' demuxers and
// decoders (every frame decoded), plus the file's own top-level layout read byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace quorlane::test {

struct WebOutputFacts {
    bool opened = false;
    std::string container;  // the demuxer's name
    double duration = 0;    // the container's, seconds
    // Video.
    std::string videoCodec;
    int videoProfile = -99;    // FF_PROFILE_*: 100 H.264 High, 0 VP9 profile 0
    int level = 0;             // H.264 level_idc from the stream
    std::string pixelFormat;
    int width = 0, height = 0;
    int sarNum = 0, sarDen = 1;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    int framesTaggedOtherwise = 0;  // decoded pictures whose colour description differs from the stream's
    bool displayMatrix = false;     // the stream tells players to turn its pictures
    int videoFrames = 0;
    int decodeErrors = 0;
    double videoStart = 0, videoEnd = 0;  // first picture's time, last picture's end (s)
    double frameRate = 0;                 // the stream's average
    double longestKeyframeGap = 0;        // s, between key pictures and from the last one to the end
    // The first decoded picture's planes (8-bit 4:2:0 outputs).
    std::vector<uint8_t> y, cb, cr;
    int yStride = 0, cStride = 0;
    // Sound.
    std::string audioCodec;
    int audioProfile = -99;  // 1 AAC-LC
    int sampleRate = 0, channels = 0;
    int64_t audioSamples = 0;  // decoded, per channel
    double audioRms = 0;       // over every decoded sample, full scale 1.0
    // The file itself.
    int64_t fileSize = 0;
    int64_t moovOffset = -1, mdatOffset = -1;  // top-level MP4 boxes
    std::string docType;                        // Matroska EBML DocType
    std::string x264Settings;                   // the encoder's settings text in the stream

    double AudioSeconds() const { return sampleRate > 0 ? static_cast<double>(audioSamples) / sampleRate : 0; }
    // The first picture's Y, Cb, Cr at (x, y).
    int Y(int x, int yy) const { return y[static_cast<size_t>(yy) * yStride + x]; }
    int Cb(int x, int yy) const { return cb[static_cast<size_t>(yy / 2) * cStride + x / 2]; }
    int Cr(int x, int yy) const { return cr[static_cast<size_t>(yy / 2) * cStride + x / 2]; }
};

// Reads and decodes the whole file (the converter libraries must be loaded).
WebOutputFacts ReadWebOutput(const std::string& path);

// The smallest H.264 level (level_idc) whose frame size and macroblock rate take the pictures.
int SmallestH264Level(int width, int height, double fps);

}  // namespace quorlane::test
