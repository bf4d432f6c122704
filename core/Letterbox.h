// Fitting a picture into a preset's frame: black bands on the long side.
#pragma once

#include "PresetStore.h"

namespace quorlane {
struct TOutputOptions;
}

namespace quorlane::core {

// The scaled picture (FrameWidth x FrameHeight) plus the pads make the preset's frame. The
// page shows the picture itself, so PageWidth/PageHeight equal the frame size.
struct TLetterbox {
    int FrameWidth = 0;
    int FrameHeight = 0;
    int PadTop = 0;
    int PadBottom = 0;
    int PadLeft = 0;
    int PadRight = 0;
    int PageWidth = 0;
    int PageHeight = 0;
};

// A picture wider than width/height gets bands top and bottom, a narrower one left and right,
// an equal one (or an unknown aspect, <= 0) none. The picture's side is aspect-scaled and
// rounded (halves to even); each band is half the rest, truncated and made even.
// 320x240 at 1.78: frame 320x180, 30 above and below.
TLetterbox ComputeLetterbox(int width, int height, double pictureAspect);

// The preset's values into a task's output options: FrameSize from the letterbox, the pads
// that are not 0, VideoBitrate, FrameRate (when not empty), AudioBitrate, AudioSampleRate,
// AudioChannels.
void ApplyPresetToOutput(const TPresetValues& preset, const TLetterbox& box, TOutputOptions& options);

}  // namespace quorlane::core
