/*
 * Reads the stored picture size of an output file's video through TAVProbe and, when asked,
 * stretches one side to the display aspect the stream reports. Failures are reported as false, and
 * the sizes are written only on success.
 */
#include "OutputPicture.h"

#include <cmath>
#include <stdexcept>

#include "AVProbe.h"

namespace quorlane::core {

void StretchToDisplayShape(int& width, int& height, double displayAspect)
{
    if (displayAspect <= 0 || width <= 0 || height <= 0) return;
    // The pixel's own aspect: 720x576 at 16/9 gives about 1.42, which is wide, so the width
    // becomes 1024. The tolerance keeps square pixels from being resized by floating-point noise.
    const double pixel = displayAspect * height / width;
    if (pixel > 1.0 + 1e-6)
        width = static_cast<int>(std::lround(height * displayAspect));
    else if (pixel < 1.0 - 1e-6)
        height = static_cast<int>(std::lround(width / displayAspect));
}

bool ReadOutputPictureSize(const std::wstring& fileName, int& width, int& height, bool displayShape)
{
    try {
        TAVProbe probe;
        if (!probe.LoadFile(fileName) || probe.VideoStreamCount() <= 0) return false;
        const TVideoStreamInfo video = probe.GetVideoStreamInfo();
        if (video.Width <= 0 || video.Height <= 0) return false;
        width = video.Width;
        height = video.Height;
        if (displayShape) StretchToDisplayShape(width, height, video.AspectRatio);
        return true;
    } catch (const std::runtime_error&) {  // the media libraries are not loaded
        return false;
    }
}

}  // namespace quorlane::core
