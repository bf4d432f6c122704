/*
 * Checks how ComputeLetterbox fits a picture of a given aspect ratio into a preset's frame, and
 * how ApplyPresetToOutput turns that result and the preset's numbers into output options. In the
 * table cases, a wide picture in 320x240 gets 320/1.78 ≈ 180 rows with bands of 30 above and
 * below, and a narrow picture keeps the full height and gets bands at the sides. Every case also
 * checks that the frame plus its pads fill the preset exactly.
 */
#include <gtest/gtest.h>

#include "Letterbox.h"
#include "TaskOptions.h"

namespace quorlane::core {
namespace {

TEST(Letterbox, BandsOnTheLongSide)
{
    const struct {
        const char* what;
        int w, h;
        double aspect;
        TLetterbox expected;  // frame w, h; pads top, bottom, left, right; page w, h
    } cases[] = {
        {"16:9 in 4:3", 320, 240, 1.78, {320, 180, 30, 30, 0, 0, 320, 180}},
        {"4:3 rounded to 1.33 in 4:3", 320, 240, 1.33, {320, 240, 0, 0, 0, 0, 320, 240}},
        {"square in 4:3", 320, 240, 1.0, {240, 240, 0, 0, 40, 40, 240, 240}},
        {"square in square", 240, 240, 1.0, {240, 240, 0, 0, 0, 0, 240, 240}},
        {"portrait phone in 4:3", 320, 240, 0.56, {136, 240, 0, 0, 92, 92, 136, 240}},
        {"4:3 in 16:9", 640, 360, 1.33, {480, 360, 0, 0, 80, 80, 480, 360}},
        {"16:9 in 16:9", 640, 360, 1.78, {640, 360, 0, 0, 0, 0, 640, 360}},
        {"2.35 in 4:3", 320, 240, 2.35, {320, 136, 52, 52, 0, 0, 320, 136}},
        {"picture side rounds half to even", 321, 240, 2.0, {321, 160, 40, 40, 0, 0, 321, 160}},
        {"1.85 in 4:3, odd band made even", 320, 240, 1.85, {320, 176, 32, 32, 0, 0, 320, 176}},
        {"unknown aspect", 320, 240, 0.0, {320, 240, 0, 0, 0, 0, 320, 240}},
        {"negative aspect", 320, 240, -1.0, {320, 240, 0, 0, 0, 0, 320, 240}},
    };
    // By the expected values, an odd band is made even and the picture grows to match: 240 × 0.56
    // = 134.4 would leave 93 per side, so each band becomes 92 and the picture 136. A ratio within
    // rounding of the frame's own gives no bands, and so does a zero or negative one.
    for (const auto& c : cases) {
        TLetterbox b = ComputeLetterbox(c.w, c.h, c.aspect);
        const TLetterbox& e = c.expected;
        EXPECT_EQ(b.FrameWidth, e.FrameWidth) << c.what;
        EXPECT_EQ(b.FrameHeight, e.FrameHeight) << c.what;
        EXPECT_EQ(b.PadTop, e.PadTop) << c.what;
        EXPECT_EQ(b.PadBottom, e.PadBottom) << c.what;
        EXPECT_EQ(b.PadLeft, e.PadLeft) << c.what;
        EXPECT_EQ(b.PadRight, e.PadRight) << c.what;
        EXPECT_EQ(b.PageWidth, e.PageWidth) << c.what;
        EXPECT_EQ(b.PageHeight, e.PageHeight) << c.what;
        // The pads fill the preset's frame exactly.
        EXPECT_EQ(b.FrameWidth + b.PadLeft + b.PadRight, c.w) << c.what;
        EXPECT_EQ(b.FrameHeight + b.PadTop + b.PadBottom, c.h) << c.what;
    }
}

TEST(Letterbox, PresetIntoOutputOptions)
{
    TPresetValues preset;
    preset.Width = 320;
    preset.Height = 240;
    preset.VideoBitrate = 300000;
    preset.FrameRate = "15";
    preset.AudioBitrate = 32000;
    preset.SampleRate = 22050;
    preset.Channels = 2;

    TOutputOptions wide;
    // A side with no band comes out as -1 in the options rather than 0, so only the padded sides
    // are set; FrameSize is written as width x height.
    ApplyPresetToOutput(preset, ComputeLetterbox(320, 240, 1.78), wide);
    EXPECT_EQ(wide.FrameSize, "320x180");
    EXPECT_EQ(wide.PadTop, 30);
    EXPECT_EQ(wide.PadBottom, 30);
    EXPECT_EQ(wide.PadLeft, -1);
    EXPECT_EQ(wide.PadRight, -1);
    EXPECT_EQ(wide.VideoBitrate, 300000);
    EXPECT_EQ(wide.FrameRate, "15");
    EXPECT_EQ(wide.AudioBitrate, 32000);
    EXPECT_EQ(wide.AudioSampleRate, 22050);
    EXPECT_EQ(wide.AudioChannels, 2);

    TOutputOptions narrow;
    preset.FrameRate.clear();
    // The marker is set first so that an overwrite would show.
    narrow.FrameRate = "keep";
    ApplyPresetToOutput(preset, ComputeLetterbox(320, 240, 1.0), narrow);
    EXPECT_EQ(narrow.FrameSize, "240x240");
    EXPECT_EQ(narrow.PadTop, -1);
    EXPECT_EQ(narrow.PadLeft, 40);
    EXPECT_EQ(narrow.PadRight, 40);
    EXPECT_EQ(narrow.FrameRate, "keep");  // no frame rate in the preset: none is set
}

}  // namespace
}  // namespace quorlane::core
