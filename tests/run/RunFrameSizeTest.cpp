// A decoder that changes its picture size in the middle of a stream (recordings joined end to
// end): every output path keeps the encoder's picture size and hands it clean pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "FFmpeg.h"
#include "FFmpegLogger.h"
#include "Fixtures.h"
#include "JoinedClip.h"
#include "MyUtils.h"
#include "RunTestSupport.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

using test::DecodedOutput;
using test::DecodeOutput;

struct Region {
    int x, y, w, h;
};

// Mean absolute distance of a luma plane (`width` wide) from one value over a region.
double DistanceFrom(const std::vector<uint8_t>& plane, int width, Region r, int value)
{
    if (plane.size() < static_cast<size_t>(width) * (r.y + r.h)) return 1e9;
    double sum = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) sum += std::abs(plane[static_cast<size_t>(y) * width + x] - value);
    return sum / (r.w * r.h);
}

// Collects the job's log lines while it lives.
class LogLines {
public:
    LogLines()
    {
        FFLogger().SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& text) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(text);
        });
    }
    ~LogLines() { FFLogger().SetOnLog(nullptr); }
    int Count(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

struct SizeChangeCase {
    std::string name;
    std::string options;
    int width, height;  // the output's picture
    Region inner;       // where the source's picture lands
};

void PrintTo(const SizeChangeCase& c, std::ostream* os) { *os << c.name; }

class FrameSizeChange : public ::testing::TestWithParam<SizeChangeCase> {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
};

// 10 dark pictures of 320x240, then 10 bright ones of 160x120.
constexpr int kDark = 60, kBright = 180;

TEST_P(FrameSizeChange, LaterSmallerPicturesAreScaledIntoTheEncodersPicture)
{
    const SizeChangeCase& c = GetParam();
    test::TempDir dir;
    const std::string in = fixtures::MakeJoinedH264(dir.str(), "joined.h264",
                                                    {{320, 240, 10, kDark}, {160, 120, 10, kBright}});
    const std::string out = dir.file("out.flv");
    LogLines log;
    TCustomFFmpeg job;
    ASSERT_EQ(test::ConvertWords(job, "-i " + in + " -an -vcodec flv -qscale 2 " + c.options + " " + out), "");
    EXPECT_EQ(log.Count("Input Stream #0.0 frame size changed to 160x120, yuv420p"), 1);

    const DecodedOutput d = DecodeOutput(out);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    ASSERT_EQ(d.videoFrames, 20);
    ASSERT_EQ(d.lumas.size(), 20u);
    const Region upper{c.inner.x, c.inner.y, c.inner.w, c.inner.h / 2};
    const Region lower{c.inner.x, c.inner.y + c.inner.h / 2, c.inner.w, c.inner.h - c.inner.h / 2};
    for (int i = 0; i < 8; ++i) EXPECT_LT(DistanceFrom(d.lumas[i], c.width, c.inner, kDark), 6.0) << "picture " << i;
    // Past the change: the whole inner picture is the bright one, its lower half included.
    for (int i = 12; i < 20; ++i) {
        EXPECT_LT(DistanceFrom(d.lumas[i], c.width, upper, kBright), 6.0) << "picture " << i;
        EXPECT_LT(DistanceFrom(d.lumas[i], c.width, lower, kBright), 6.0) << "picture " << i;
    }
    if (c.inner.y > 0) {  // the pad bands stay black
        for (int i : {0, 19}) {
            EXPECT_LT(DistanceFrom(d.lumas[i], c.width, Region{0, 0, c.width, c.inner.y}, 16), 8.0) << i;
            const int below = c.inner.y + c.inner.h;
            EXPECT_LT(DistanceFrom(d.lumas[i], c.width, Region{0, below, c.width, c.height - below}, 16), 8.0) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FrameSizeChange,
    ::testing::Values(SizeChangeCase{"unscaled", "", 320, 240, {0, 0, 320, 240}},
                      SizeChangeCase{"padded", "-padtop 16 -padbottom 16", 320, 272, {0, 16, 320, 240}},
                      SizeChangeCase{"scaled", "-s 240x176", 240, 176, {0, 0, 240, 176}},
                      SizeChangeCase{"filtered", "-vfilters hflip", 320, 240, {0, 0, 320, 240}}),
    [](const ::testing::TestParamInfo<SizeChangeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorlane
