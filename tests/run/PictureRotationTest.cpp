// Turning decoded pictures of every kind of pixel layout: planar, semi-planar, packed, deeper
// than 8 bits, and the formats that are converted before they can be turned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EntryPoints.h"
#include "Fixtures.h"
#include "LibraryPtr.h"
#include "PictureRotation.h"

namespace quorlane {
namespace {

// Both sizes divide by 4, so each corner quarter BrightCorner checks is a whole 8x4 block, and 4x8
// after a quarter turn.
constexpr int kWidth = 32, kHeight = 16;
// The two levels lie far enough apart that no value is within 12 of both, so a pixel counts as
// bright or dark, never as both.
constexpr int kDark = 40, kBright = 220;

// A grey picture of `fmt`, dark with a bright block in its top-left quarter.
FramePtr MakePicture(AVPixelFormat fmt)
{
    // The block is drawn once in GRAY8 and converted with point sampling at the same size, so
    // every format starts from the same picture.
    FramePtr grey(ff::av_frame_alloc());
    grey->format = AV_PIX_FMT_GRAY8;
    grey->width = kWidth;
    grey->height = kHeight;
    EXPECT_GE(ff::av_frame_get_buffer(grey.get(), 0), 0);
    // Bright where x < 8 and y < 4, which is exactly the top-left quarter.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            grey->data[0][y * grey->linesize[0] + x] = (x < kWidth / 4 && y < kHeight / 4) ? kBright : kDark;
    FramePtr out(ff::av_frame_alloc());
    out->format = fmt;
    out->width = kWidth;
    out->height = kHeight;
    EXPECT_GE(ff::av_frame_get_buffer(out.get(), 0), 0);
    SwsPtr sws(ff::sws_getContext(kWidth, kHeight, AV_PIX_FMT_GRAY8, kWidth, kHeight, fmt, SWS_POINT, nullptr,
                                  nullptr, nullptr));
    EXPECT_TRUE(sws);
    ff::sws_scale(sws.get(), grey->data, grey->linesize, 0, kHeight, out->data, out->linesize);
    // A pts and a non-square aspect ratio are set so the test can check that the rotator carries
    // them through.
    out->pts = 1234;
    out->sample_aspect_ratio = {4, 3};
    return out;
}

// The picture's grey levels, row by row.
std::vector<uint8_t> GreyOf(const AVFrame* f)
{
    std::vector<uint8_t> grey(static_cast<size_t>(f->width) * f->height);
    // Converting back to GRAY8 gives one byte per pixel whatever planes, depth or packing the
    // format has.
    SwsPtr sws(ff::sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                  AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
    // Answers empty when no conversion context can be made for the format.
    if (!sws) return {};
    uint8_t* dst[4] = {grey.data()};
    // The destination stride equals the width, so rows are packed and BrightCorner can index y *
    // width + x.
    int lines[4] = {f->width};
    ff::sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, lines);
    return grey;
}

// 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; -1 when not exactly one corner
// quarter is bright and the rest dark.
int BrightCorner(const std::vector<uint8_t>& grey, int width, int height)
{
    int found = -1;
    for (int k = 0; k < 4; ++k) {
        // Bit 0 of k picks the right-hand x start and bit 1 the lower y start; for 32x16, k = 3
        // gives x0 = 24 and y0 = 12.
        const int x0 = (k & 1) ? width - width / 4 : 0, y0 = (k & 2) ? height - height / 4 : 0;
        int bright = 0, dark = 0;
        for (int y = y0; y < y0 + height / 4; ++y)
            for (int x = x0; x < x0 + width / 4; ++x) {
                const int v = grey[static_cast<size_t>(y) * width + x];
                bright += std::abs(v - kBright) < 12;
                dark += std::abs(v - kDark) < 12;
            }
        // For 32x16 this is 8 * 4 = 32 pixels, and for a turned 16x32 picture it is 4 * 8 = 32.
        const int all = (width / 4) * (height / 4);
        // A quarter counts only when all its pixels match one level, so a second bright quarter or
        // a mixed one answers -1.
        if (bright == all) {
            if (found >= 0) return -1;
            found = k;
        } else if (dark != all) {
            return -1;
        }
    }
    return found;
}

// One parameter: a source format and the format the rotator should hand back after a quarter turn.
struct FormatCase {
    const char* name;
    AVPixelFormat format;
    AVPixelFormat turnedFormat;  // the format of the turned picture
};

// Lets gtest print a failing parameter by its name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PictureRotation : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
};

TEST_P(PictureRotation, BlockLandsWhereTheTurnPutsIt)
{
    const FormatCase c = GetParam();
    struct Turn {
        int degrees;
        int corner;  // where the top-left block goes
    };
    // The corners follow a clockwise turn: top-left goes to top-right at 90, bottom-right at 180,
    // bottom-left at 270.
    for (const Turn t : {Turn{90, 1}, Turn{180, 3}, Turn{270, 2}}) {
        SCOPED_TRACE(t.degrees);
        // A fresh picture for each turn, because Rotate changes the frame it is given.
        FramePtr picture = MakePicture(c.format);
        // Checks that the picture starts with its block top-left, so a later wrong corner comes
        // from the turn.
        ASSERT_EQ(BrightCorner(GreyOf(picture.get()), kWidth, kHeight), 0);
        TPictureRotator rotator(t.degrees);
        ASSERT_EQ(rotator.Rotate(picture.get()), 0);
        const bool swapped = t.degrees != 180;
        ASSERT_EQ(picture->width, swapped ? kHeight : kWidth);
        ASSERT_EQ(picture->height, swapped ? kWidth : kHeight);
        // When CanRotatePictureFormat accepts a half turn of the format, it is kept; otherwise the
        // picture comes back as turnedFormat.
        EXPECT_EQ(picture->format, t.degrees == 180 && CanRotatePictureFormat(c.format, 180) ? c.format : c.turnedFormat);
        EXPECT_EQ(picture->pts, 1234);
        // A quarter turn swaps the aspect ratio, so 4:3 becomes 3:4.
        EXPECT_EQ(picture->sample_aspect_ratio.num, swapped ? 3 : 4);
        EXPECT_EQ(picture->sample_aspect_ratio.den, swapped ? 4 : 3);
        EXPECT_EQ(BrightCorner(GreyOf(picture.get()), picture->width, picture->height), t.corner);
    }
}

// Test names come from each case's name, so those names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Formats, PictureRotation,
    ::testing::Values(
        FormatCase{"Yuv420P", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
        FormatCase{"Yuvj420P", AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ420P},
        FormatCase{"Yuv444P", AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P},
        FormatCase{"Nv12", AV_PIX_FMT_NV12, AV_PIX_FMT_NV12},
        FormatCase{"Yuva420P", AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA420P},
        FormatCase{"Yuv420P10Le", AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE},
        FormatCase{"P010Le", AV_PIX_FMT_P010LE, AV_PIX_FMT_P010LE},
        FormatCase{"Rgb24", AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24},
        FormatCase{"Bgra", AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA},
        FormatCase{"Rgb48Le", AV_PIX_FMT_RGB48LE, AV_PIX_FMT_RGB48LE},
        // 4:2:2 turned a quarter would be 4:4:0; packed 4:2:2 shares values between neighbours.
        FormatCase{"Yuv422P", AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P},
        FormatCase{"Yuv422P10Le", AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P},
        FormatCase{"Yuyv422", AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV444P}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlane
