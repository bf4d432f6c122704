// The library's texts shared by the probe, the job and the player.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecContext;
struct AVDictionary;

namespace quorlane {

// keyed on FFmpeg 5.1's codes.
std::string OpenErrorText(const std::wstring& fileName, int code);
std::string OpenErrorText(const std::string& fileName, int code);
// The library's text for an error code (av_strerror).
std::string ErrorCodeText(int code);
// A failed write: `what` and the system's reason ("No space left on device", "Disk quota
// exceeded", "Read-only file system").
std::string WriteErrorText(const std::string& what, int code);
// `codecName` stands for the old 32-byte codec-name field, gone in 5.1.
std::string CodecDisplayName(AVCodecID id, uint32_t codecTag, bool encoder,
                             const std::string& codecName = std::string());
std::string CodecDisplayName(const AVCodecContext* context, bool encoder);
std::string MediaTypeName(int type);
std::string MetadataValue(const AVDictionary* set, const std::string& key,
                          const std::string& defaultText);

}  // namespace quorlane
