// The letterbox through real conversions: the preset's frame with black bands on the long
// side and the picture between them.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "../run/RunTestSupport.h"
#include "Fixtures.h"
#include "Letterbox.h"
#include "MyUtils.h"
#include "PresetStore.h"
#include "TestSupport.h"
#include "Transkit.h"

namespace quorlane::core {
namespace {

// Averages the first frame's luma over columns x0 to x1 and rows y0 to y1, upper ends excluded,
// indexing rows of d.width values. The rectangle must not be empty, since its area is the divisor.
double MeanLuma(const test::DecodedOutput& d, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += d.firstLuma[static_cast<size_t>(y) * d.width + x];
    return sum / ((x1 - x0) * (y1 - y0));
}

TEST(LetterboxConversion, BandsAreBlackAndThePictureFillsTheRest)
{
    fixtures::LoadLibraries();
    const struct {
        const char* what;
        int srcW, srcH;
        TLetterbox box;
    } cases[] = {
        {"16:9 source", 320, 180, {320, 180, 30, 30, 0, 0, 320, 180}},
        {"portrait source", 90, 160, {136, 240, 0, 0, 92, 92, 136, 240}},
    };
    // Only the name is given; the assertions below show it yields a 320x240 frame.
    const TPresetValues preset = PresetNumbers("Web 320x240", TPresetText{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fixtures::ClipSpec clipSpec = fixtures::VideoOnlyClip();
        clipSpec.width = c.srcW;
        clipSpec.height = c.srcH;
        const std::string clip = fixtures::MakeClip(dir.str(), clipSpec);
        // The aspect is rounded to two decimals: 320/180 gives 1.78 and 90/160 gives 0.56.
        const double aspect = std::round(100.0 * c.srcW / c.srcH) / 100.0;

        const TLetterbox box = ComputeLetterbox(preset.Width, preset.Height, aspect);
        // The 16:9 picture fills the width and leaves 240 - 180 = 60 rows, 30 per band. The
        // portrait one leaves 320 - 136 = 184 columns, 92 per side.
        EXPECT_EQ(box.FrameWidth, c.box.FrameWidth);
        EXPECT_EQ(box.FrameHeight, c.box.FrameHeight);
        TOutputOptions options;
        options.VideoCodec = "flv";
        options.AudioCodec = "libmp3lame";
        options.VideoBitrate = 2000000;
        ApplyPresetToOutput(preset, box, options);
        // Set again after ApplyPresetToOutput, so this rate is the one used whatever the preset
        // wrote.
        options.VideoBitrate = 2000000;  // sharp edges for the pixel checks

        TTranskit kit;
        std::mutex lock;
        bool finished = false;
        std::string message;
        kit.OnTerminate = [&](int index, bool ok, bool, const std::string& text) {
            std::lock_guard guard(lock);
            // Only reports with a task index are recorded; a negative index is left out of the
            // result.
            if (index >= 0) {
                finished = ok;
                message = text;
            }
        };
        ASSERT_EQ(kit.QueueTask(SystemToWide(clip)), 0) << kit.LastErrorMessage();
        const std::string out = dir.file("out.flv");
        ASSERT_TRUE(kit.SetTaskOutput(0, SystemToWide(out), &options)) << kit.LastErrorMessage();
        kit.StartTasks(0);
        ASSERT_TRUE(finished) << message;

        const test::DecodedOutput d = test::DecodeOutput(out);
        ASSERT_EQ(d.width, 320);
        ASSERT_EQ(d.height, 240);
        const auto& b = c.box;
        const double black = 20.0;  // the pad colour black, at or below the video black level
        if (b.PadTop > 0) {
            // Each band is measured two pixels short of its inner edge, where encoding blurs the
            // change from black to picture.
            EXPECT_LT(MeanLuma(d, 0, 0, 320, b.PadTop - 2), black);
            EXPECT_LT(MeanLuma(d, 0, 240 - b.PadBottom + 2, 320, 240), black);
        }
        if (b.PadLeft > 0) {
            EXPECT_LT(MeanLuma(d, 0, 0, b.PadLeft - 2, 240), black);
            EXPECT_LT(MeanLuma(d, 320 - b.PadRight + 2, 0, 320, 240), black);
        }
        // Just inside each band edge the picture begins.
        for (int row : {b.PadTop + 2, 240 - b.PadBottom - 3})
            EXPECT_GT(MeanLuma(d, b.PadLeft, row, 320 - b.PadRight, row + 1), 2 * black) << row;
        for (int col : {b.PadLeft + 2, 320 - b.PadRight - 3})
            EXPECT_GT(MeanLuma(d, col, b.PadTop, col + 1, 240 - b.PadBottom), 2 * black) << col;
    }
}

}  // namespace
}  // namespace quorlane::core
