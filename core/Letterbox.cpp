/*
 * Turns a preset's frame size and a picture's aspect into a letterbox, then writes that letterbox
 * and the preset's other values into a task's output options. ComputeLetterbox works only on its
 * arguments. ApplyPresetToOutput only reads the box it is given, so it runs after
 * ComputeLetterbox, and the two share no state.
 */
#include "Letterbox.h"

#include <cmath>
#include <string>

#include "TaskOptions.h"

namespace quorlane::core {

namespace {

// Half of what is left, truncated, then made even so the scaled side stays even-sized.
int EvenHalf(int rest)
{
    int pad = rest / 2;
    // Integer division truncates toward zero, so a negative rest (the scaled side longer than the
    // frame) stays below zero and is clamped to no band.
    if (pad % 2 != 0) pad -= 1;
    return pad < 0 ? 0 : pad;
}

// Nearest integer, halves to even, whatever the FPU rounding mode is.
long long RoundHalfEven(double x)
{
    double f = std::floor(x);
    double diff = x - f;
    long long n = static_cast<long long>(f);
    // Rounds 2.5 to 2 and 3.5 to 4; the parity test also holds for negative n, where n % 2 is -1.
    if (diff > 0.5 || (diff == 0.5 && n % 2 != 0)) ++n;
    return n;
}

}  // namespace

TLetterbox ComputeLetterbox(int width, int height, double pictureAspect)
{
    TLetterbox box;
    box.FrameWidth = width;
    box.FrameHeight = height;
    if (width > 0 && height > 0 && pictureAspect > 0 && std::isfinite(pictureAspect)) {
        const double frameAspect = static_cast<double>(width) / height;
        if (pictureAspect > frameAspect) {
            long long shown = RoundHalfEven(width / pictureAspect);
            int pad = EvenHalf(static_cast<int>(height - shown));
            box.PadTop = box.PadBottom = pad;
            // The frame comes from the even pads, not from shown, so pads plus frame always fill
            // the height: 320x240 at 1.85 gives shown 173, rest 67, pad 33 made 32, frame height
            // 176.
            box.FrameHeight = height - 2 * pad;
        } else if (pictureAspect < frameAspect) {
            long long shown = RoundHalfEven(height * pictureAspect);
            int pad = EvenHalf(static_cast<int>(width - shown));
            box.PadLeft = box.PadRight = pad;
            box.FrameWidth = width - 2 * pad;
        }
    }
    box.PageWidth = box.FrameWidth;
    box.PageHeight = box.FrameHeight;
    return box;
}

void ApplyPresetToOutput(const TPresetValues& preset, const TLetterbox& box, TOutputOptions& options)
{
    if (box.PadTop > 0) options.PadTop = box.PadTop;
    if (box.PadBottom > 0) options.PadBottom = box.PadBottom;
    if (box.PadLeft > 0) options.PadLeft = box.PadLeft;
    if (box.PadRight > 0) options.PadRight = box.PadRight;
    options.FrameSize = std::to_string(box.FrameWidth) + "x" + std::to_string(box.FrameHeight);
    options.VideoBitrate = preset.VideoBitrate;
    if (!preset.FrameRate.empty()) options.FrameRate = preset.FrameRate;
    options.AudioBitrate = preset.AudioBitrate;
    options.AudioSampleRate = preset.SampleRate;
    options.AudioChannels = preset.Channels;
}

}  // namespace quorlane::core
