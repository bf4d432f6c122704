#include "OutputPicture.h"

#include <stdexcept>

#include "AVProbe.h"

namespace quorlane::core {

bool ReadOutputPictureSize(const std::wstring& fileName, int& width, int& height)
{
    try {
        TAVProbe probe;
        if (!probe.LoadFile(fileName) || probe.VideoStreamCount() <= 0) return false;
        const TVideoStreamInfo video = probe.GetVideoStreamInfo();
        if (video.Width <= 0 || video.Height <= 0) return false;
        width = video.Width;
        height = video.Height;
        return true;
    } catch (const std::runtime_error&) {  // the media libraries are not loaded
        return false;
    }
}

}  // namespace quorlane::core
