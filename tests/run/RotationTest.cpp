// Clips whose display matrix turns the picture (phones store portrait clips so) are converted
// and probed as players show them, unless "-noautorotate" keeps the stored picture.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "AVProbe.h"
#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "Fixtures.h"
#include "MyUtils.h"
#include "RotatedClip.h"
#include "RunTestSupport.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

using fixtures::RotatedBackground;
using fixtures::RotatedBlock;
using test::DecodedOutput;
using test::DecodeOutput;

// Mean luma of a w x h region at (x, y) of a plane `width` wide.
double MeanOf(const std::vector<uint8_t>& plane, int width, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || plane.size() < static_cast<size_t>(width) * (y + h)) return -1;
    double sum = 0;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) sum += plane[static_cast<size_t>(r) * width + c];
    return sum / (w * h);
}

// Which quarter-size corner block of the picture is bright: 0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right; -1 when none or more than one is.
// `left` and `right` are pad bands beside the picture in a plane `stride` wide.
int BrightCorner(const std::vector<uint8_t>& luma, int stride, int height, int left = 0, int right = 0)
{
    const int width = stride - left - right;
    const int bw = width / 4, bh = height / 4;
    // The inside of each corner block, clear of the edges the codecs blur.
    const int mx = bw / 4, my = bh / 4;
    const int xs[4] = {left + mx, left + width - bw + mx, left + mx, left + width - bw + mx};
    const int ys[4] = {my, my, height - bh + my, height - bh + my};
    int found = -1;
    for (int k = 0; k < 4; ++k) {
        const double m = MeanOf(luma, stride, xs[k], ys[k], bw - 2 * mx, bh - 2 * my);
        if (std::fabs(m - RotatedBlock) < 25) {
            if (found >= 0) return -1;
            found = k;
        } else if (std::fabs(m - RotatedBackground) >= 25) {
            return -1;
        }
    }
    return found;
}

// The job's log lines while it lives.
class LogLines {
public:
    LogLines()
    {
        FFLogger().SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& text) {
            std::lock_guard<std::mutex> guard(lock_);
            text_ += text + "\n";
        });
    }
    ~LogLines() { FFLogger().SetOnLog(nullptr); }
    std::string Text()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return text_;
    }

private:
    std::mutex lock_;
    std::string text_;
};

struct TurnCase {
    std::string name;
    int rotation;
    std::string clip;     // file name: the extension picks MP4 or MOV
    std::string options;  // before the output name
    std::string output;   // file name: the extension picks FLV or SWF
    int width, height;    // the output's picture
    int padLeft = 0, padRight = 0;
    std::string pixelFormat = "yuv420p";  // of the clip (encoded with libx264 when not 4:2:0)
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class TurnedClip : public ::testing::TestWithParam<TurnCase> {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
};

TEST_P(TurnedClip, OutputShowsThePictureUpright)
{
    const TurnCase& c = GetParam();
    test::TempDir dir;
    fixtures::RotatedClipSpec clipSpec;
    clipSpec.name = c.clip;
    clipSpec.rotation = c.rotation;
    clipSpec.pixelFormat = c.pixelFormat;
    if (c.pixelFormat != "yuv420p") clipSpec.videoCodec = "libx264";
    const std::string in = fixtures::MakeRotatedClip(dir.str(), clipSpec);
    const std::string out = dir.file(c.output);
    LogLines log;
    TCustomFFmpeg job;
    ASSERT_EQ(test::ConvertWords(job, "-i " + in + " -vcodec flv -qscale 2 -r 25 " + c.options + " " + out), "");
    // The turned pictures are what the set-up expected: no size or format change is reported.
    EXPECT_EQ(log.Text().find("frame size changed"), std::string::npos) << log.Text();

    const DecodedOutput d = DecodeOutput(out);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    ASSERT_GE(d.lumas.size(), 5u);
    for (size_t i = 0; i < d.lumas.size(); ++i)
        EXPECT_EQ(BrightCorner(d.lumas[i], d.width, d.height, c.padLeft, c.padRight), 0) << "picture " << i;
    if (c.padLeft > 0) EXPECT_NEAR(MeanOf(d.lumas[0], d.width, 0, 0, c.padLeft - 4, d.height), 16, 6);
}

// The stored picture is 192x112; turned a quarter it is shown as 112x192.
INSTANTIATE_TEST_SUITE_P(
    Turns, TurnedClip,
    ::testing::Values(
        TurnCase{"Mp4Turn90ToFlv", 90, "r.mp4", "", "out.flv", 112, 192},
        TurnCase{"Mp4Turn180ToFlv", 180, "r.mp4", "", "out.flv", 192, 112},
        TurnCase{"Mp4Turn270ToFlv", 270, "r.mp4", "", "out.flv", 112, 192},
        TurnCase{"Mp4Turn90ToSwf", 90, "r.mp4", "", "out.swf", 112, 192},
        TurnCase{"Mp4Turn180ToSwf", 180, "r.mp4", "", "out.swf", 192, 112},
        TurnCase{"MovTurn270ToSwf", 270, "r.mov", "", "out.swf", 112, 192},
        TurnCase{"MovTurn90ToFlv", 90, "r.mov", "", "out.flv", 112, 192},
        // Through the scaler into another size, with pad bands around the shown picture.
        TurnCase{"ScaledTurn90", 90, "r.mp4", "-s 160x288", "out.flv", 160, 288},
        TurnCase{"ScaledTurn270", 270, "r.mp4", "-s 160x288", "out.swf", 160, 288},
        TurnCase{"PaddedTurn90", 90, "r.mp4", "-padleft 32 -padright 32", "out.flv", 176, 192, 32, 32},
        // Through a filter chain: the chain sees the picture upright too.
        TurnCase{"FilteredTurn90", 90, "r.mp4", "-vfilters null", "out.flv", 112, 192},
        TurnCase{"FilteredTurn180", 180, "r.mp4", "-vfilters null", "out.swf", 192, 112},
        TurnCase{"FilteredScaledTurn270", 270, "r.mov", "-vfilters null -s 160x288", "out.flv", 160, 288},
        // 4:2:2 pictures (cameras) are converted before a quarter turn, on both paths.
        TurnCase{"Yuv422Turn90", 90, "r.mp4", "", "out.flv", 112, 192, 0, 0, "yuv422p"},
        TurnCase{"Yuv422FilteredTurn270", 270, "r.mov", "-vfilters null", "out.swf", 112, 192, 0, 0,
                 "yuv422p"},
        TurnCase{"Yuv444Turn90", 90, "r.mp4", "", "out.flv", 112, 192, 0, 0, "yuv444p"}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

// "-noautorotate" before the input keeps the stored picture: the block stays where the stored
// picture has it.
TEST(TurnedClipKept, NoAutorotateKeepsTheStoredPicture)
{
    fixtures::LoadLibraries();
    struct Case {
        int rotation;
        int corner;  // where the shown top-left corner lies in the stored picture
    };
    for (const Case k : {Case{90, 2}, Case{180, 3}, Case{270, 1}}) {
        SCOPED_TRACE(k.rotation);
        test::TempDir dir;
        fixtures::RotatedClipSpec clipSpec;
        clipSpec.rotation = k.rotation;
        const std::string in = fixtures::MakeRotatedClip(dir.str(), clipSpec);
        const std::string out = dir.file("kept.flv");
        TCustomFFmpeg job;
        ASSERT_EQ(test::ConvertWords(job, "-noautorotate -i " + in + " -vcodec flv -qscale 2 " + out), "");
        const DecodedOutput d = DecodeOutput(out);
        ASSERT_TRUE(d.opened);
        EXPECT_EQ(d.width, 192);
        EXPECT_EQ(d.height, 112);
        ASSERT_FALSE(d.lumas.empty());
        EXPECT_EQ(BrightCorner(d.lumas[0], d.width, d.height), k.corner);
    }
}

TEST(TurnedClipProbe, ReportsTheShownSizeAspectAndTurn)
{
    fixtures::LoadLibraries();
    struct Case {
        int rotation;
        std::string clip;
        int width, height;
    };
    for (const Case& k : {Case{0, "r.mp4", 192, 112}, Case{90, "r.mp4", 112, 192}, Case{180, "r.mov", 192, 112},
                          Case{270, "r.mov", 112, 192}}) {
        SCOPED_TRACE(k.rotation);
        test::TempDir dir;
        fixtures::RotatedClipSpec clipSpec;
        clipSpec.name = k.clip;
        clipSpec.rotation = k.rotation;
        const std::string in = fixtures::MakeRotatedClip(dir.str(), clipSpec);
        TCustomAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(SystemToWide(in))) << probe.LastErrMsg();
        const TVideoStreamInfo v = probe.GetVideoStreamInfo(-1);
        EXPECT_EQ(v.Width, k.width);
        EXPECT_EQ(v.Height, k.height);
        EXPECT_EQ(v.Rotation, k.rotation);
        EXPECT_NEAR(v.AspectRatio, static_cast<double>(k.width) / k.height, 0.001);
    }
}

// What a user of the command line sees: the probe's shown size and turn, and the switch in the
// option dump.
TEST(TurnedClipCli, ProbePrintsTheTurnAndDumpShowsTheSwitch)
{
    fixtures::LoadLibraries();
    test::TempDir dir;
    fixtures::RotatedClipSpec clipSpec;
    clipSpec.rotation = 270;
    const std::string in = fixtures::MakeRotatedClip(dir.str(), clipSpec);
    const auto probe = test::RunCommand(std::string(QUORLANE_CLI) + " probe " + in + " 2>&1");
    EXPECT_EQ(probe.status, 0) << probe.out;
    for (const char* line : {"Video.Width: 112\n", "Video.Height: 192\n", "Video.Rotation: 270\n"})
        EXPECT_NE(probe.out.find(line), std::string::npos) << line << probe.out;

    const auto dump = test::RunCommand(std::string(QUORLANE_CLI) + " job --dump -noautorotate -i " + in + " 2>&1");
    EXPECT_EQ(dump.status, 0) << dump.out;
    EXPECT_NE(dump.out.find("no_autorotate = true\n"), std::string::npos) << dump.out;
    // The input opened while the switch was set keeps the stored size as the output size.
    EXPECT_NE(dump.out.find("frame_width = 192\n"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("frame_height = 112\n"), std::string::npos) << dump.out;
    const auto turned = test::RunCommand(std::string(QUORLANE_CLI) + " job --dump -i " + in + " 2>&1");
    EXPECT_NE(turned.out.find("no_autorotate = false\n"), std::string::npos) << turned.out;
    EXPECT_NE(turned.out.find("frame_width = 112\n"), std::string::npos) << turned.out;
    EXPECT_NE(turned.out.find("frame_height = 192\n"), std::string::npos) << turned.out;
}

}  // namespace
}  // namespace quorlane
