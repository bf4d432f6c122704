// Web outputs carry 8-bit BT.709 pictures: sources of other depths, ranges, matrices, gamuts and
// HDR transfers are converted, and the decoded output shows the colour the source meant (worked
// out here from the standards' formulas), not its code values read another way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "ColourClip.h"
#include "JobTestSupport.h"
#include "WebOutputFacts.h"

namespace quorlane::test {
namespace {

struct Rgb {
    double r, g, b;  // non-linear, 0..1
};

struct Matrix {
    double kr, kb;
};
constexpr Matrix Bt709{0.2126, 0.0722};
constexpr Matrix Bt601{0.299, 0.114};
constexpr Matrix Bt2020{0.2627, 0.0593};

// Y'CbCr code values of a colour: limited or full range, at 8 or 10 bits.
std::array<int, 3> Code(Rgb c, Matrix m, int bits, bool full)
{
    const double y = m.kr * c.r + (1 - m.kr - m.kb) * c.g + m.kb * c.b;
    const double cb = (c.b - y) / (2 * (1 - m.kb));
    const double cr = (c.r - y) / (2 * (1 - m.kr));
    const double scale = (1 << (bits - 8));
    const double top = (1 << bits) - 1;
    if (full) return {int(std::lround(y * top)), int(std::lround((cb + 0.5) * top)), int(std::lround((cr + 0.5) * top))};
    return {int(std::lround((16 + 219 * y) * scale)), int(std::lround((128 + 224 * cb) * scale)),
            int(std::lround((128 + 224 * cr) * scale))};
}

// BT.1886's display curve (black at 0) and its inverse.
double Display(double v) { return std::pow(v, 2.4); }
double Signal(double light) { return std::pow(light, 1 / 2.4); }

// A BT.2020 colour as a BT.709 display shows it: through display light and the primaries'
// matrix (BT.2087), light outside BT.709's gamut clipped.
Rgb Bt2020To709(Rgb c)
{
    const double r = Display(c.r), g = Display(c.g), b = Display(c.b);
    auto clip = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return {Signal(clip(1.6605 * r - 0.5876 * g - 0.0728 * b)), Signal(clip(-0.1246 * r + 1.1329 * g - 0.0083 * b)),
            Signal(clip(-0.0182 * r - 0.1006 * g + 1.1187 * b))};
}

// The PQ signal (0..1) of a luminance in nits.
double Pq(double nits)
{
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

std::array<int, 3> Grey10(double signal) { return {int(std::lround(64 + 876 * signal)), 512, 512}; }

struct ColourCase {
    const char* name;
    std::function<fixtures::ColourClipSpec()> source;
    // Per stripe, the BT.709 colour the output must show; empty: the check below decides.
    std::vector<Rgb> expected;
    int tolerance;
    const char* filters = "";  // a "vfilters" chain the pictures go through after the conversion
};

fixtures::ColourClipSpec SourceColours(const char* format, AVColorPrimaries p, AVColorTransferCharacteristic t, AVColorSpace m,
                              AVColorRange r, std::vector<std::array<int, 3>> stripes)
{
    fixtures::ColourClipSpec s;
    s.pixelFormat = format;
    s.primaries = p;
    s.transfer = t;
    s.matrix = m;
    s.range = r;
    s.stripes = std::move(stripes);
    return s;
}

const Rgb Orange{0.8, 0.4, 0.2}, Red{0.8, 0.15, 0.15}, Grey{0.5, 0.5, 0.5}, White{1, 1, 1};
const Rgb Green2020{0.4, 0.7, 0.4};  // partly outside BT.709's gamut

std::vector<std::array<int, 3>> Repeat(std::array<int, 3> code, int times) { return std::vector<std::array<int, 3>>(times, code); }

const ColourCase ColourCases[] = {
    {"TenBitBt709",
     [] {
         return SourceColours("yuv420p10le", AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG,
                     {Code(Orange, Bt709, 10, false), Code(Grey, Bt709, 10, false)});
     },
     {Orange, Grey}, 2},
    {"UntaggedStandardDefinitionIsBt601",
     [] {
         return SourceColours("yuv420p", AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED,
                     {Code(Red, Bt601, 8, false), Code(Orange, Bt601, 8, false)});
     },
     {Red, Orange}, 3},
    {"UntaggedHighDefinitionIsBt709",
     [] {
         return SourceColours("yuv420p", AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED,
                     Repeat(Code(Red, Bt709, 8, false), 17));
     },
     std::vector<Rgb>(17, Red), 2},
    {"TaggedBt601WinsOverTheSize",
     [] {
         return SourceColours("yuv420p", AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG,
                     Repeat(Code(Red, Bt601, 8, false), 17));
     },
     std::vector<Rgb>(17, Red), 3},
    {"FullRange",
     [] {
         return SourceColours("yuvj420p", AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG,
                     {Code(White, Bt709, 8, true), Code(Orange, Bt709, 8, true), Code({0, 0, 0}, Bt709, 8, true)});
     },
     {White, Orange, {0, 0, 0}}, 3},
    {"Rgb",
     [] {
         return SourceColours("rgb24", AVCOL_PRI_BT709, AVCOL_TRC_IEC61966_2_1, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG,
                     {{204, 102, 51}, {128, 128, 128}});
     },
     {Orange, {128 / 255.0, 128 / 255.0, 128 / 255.0}}, 3},
    {"Bt2020Gamut",
     [] {
         return SourceColours("yuv420p10le", AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG,
                     {Code(Green2020, Bt2020, 10, false), Code(Grey, Bt2020, 10, false)});
     },
     {Bt2020To709(Green2020), Grey}, 4},
    {"HdrPq",
     [] {
         fixtures::ColourClipSpec s = SourceColours("yuv420p10le", AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL,
                                           AVCOL_RANGE_MPEG, {Grey10(0), Grey10(Pq(10)), Grey10(Pq(100)), Grey10(Pq(1000))});
         s.maxContentLight = 1000;
         return s;
     },
     {}, 3},
    {"HdrPqThroughFilters",
     [] {
         fixtures::ColourClipSpec s = SourceColours("yuv420p10le", AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL,
                                           AVCOL_RANGE_MPEG, {Grey10(0), Grey10(Pq(10)), Grey10(Pq(100)), Grey10(Pq(1000))});
         s.maxContentLight = 1000;
         return s;
     },
     {}, 3, "null"},
    {"HdrHlg",
     [] {
         return SourceColours("yuv420p10le", AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG,
                     {Grey10(0), Grey10(0.25), Grey10(0.5), Grey10(1.0), Code({0.7, 0.3, 0.3}, Bt2020, 10, false)});
     },
     {}, 3},
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class WebColour : public JobTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(WebColour, SourcesBecomeEightBitBt709WithTheColourTheyMeant)
{
    const ColourCase& c = GetParam();
    TempDir dir;
    fixtures::ColourClipSpec clipSpec = c.source();
    const std::string source = fixtures::MakeColourClip(dir.str(), clipSpec);
    const std::string output = dir.file("out.mp4");
    job.OpenInputFile(source);
    job.ApplyOption("vcodec", "libx264");
    job.ApplyOption("vfilters", c.filters);
    job.OpenOutputFile(output);
    job.Transcode();
    job.ReleaseJob();

    const WebOutputFacts out = ReadWebOutput(output);
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(out.pixelFormat, "yuv420p");
    EXPECT_EQ(out.videoProfile, 100);  // High
    EXPECT_EQ(out.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(out.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(out.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(out.range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(out.framesTaggedOtherwise, 0);
    EXPECT_EQ(out.decodeErrors, 0);
    ASSERT_EQ(out.width, static_cast<int>(clipSpec.stripes.size()) * clipSpec.stripeWidth);
    ASSERT_FALSE(out.y.empty());

    auto at = [&](size_t stripe) {
        const int x = static_cast<int>(stripe) * clipSpec.stripeWidth + clipSpec.stripeWidth / 2, y = clipSpec.height / 2;
        return std::array<int, 3>{out.Y(x, y), out.Cb(x, y), out.Cr(x, y)};
    };
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const std::array<int, 3> want = Code(c.expected[i], Bt709, 8, false), got = at(i);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], want[k], c.tolerance) << "stripe " << i << " component " << k;
    }
    if (c.expected.empty()) {
        // HDR greys: black stays black, brighter stays brighter and neutral, and the brightest
        // reaches the display's white.
        const size_t greys = clipSpec.transfer == AVCOL_TRC_ARIB_STD_B67 ? 4 : clipSpec.stripes.size();
        for (size_t i = 0; i < greys; ++i) {
            EXPECT_NEAR(at(i)[1], 128, c.tolerance) << "stripe " << i;
            EXPECT_NEAR(at(i)[2], 128, c.tolerance) << "stripe " << i;
            if (i > 0) {
                EXPECT_GT(at(i)[0], at(i - 1)[0] + 5) << "stripe " << i;
            }
        }
        EXPECT_NEAR(at(0)[0], 16, c.tolerance);
        EXPECT_GE(at(greys - 1)[0], 200);
        if (greys < clipSpec.stripes.size()) {
            // A BT.2020 red mapped into BT.709's gamut is a purer red there: in display light its
            // green is far below the 16 % that its codes read as BT.709 ones would give.
            const std::array<int, 3> red = at(greys);
            const double y = (red[0] - 16) / 219.0, cb = (red[1] - 128) / 224.0, cr = (red[2] - 128) / 224.0;
            const double r = y + 1.5748 * cr, g = y - 0.1873 * cb - 0.4681 * cr;
            ASSERT_GT(r, 0.2);
            EXPECT_LT(Display(std::max(g, 0.0)) / Display(r), 0.08);
        }
        // PQ codes read as SDR ones look nothing like the scene (HLG's greys are made to look
        // right on SDR displays as they are).
        if (clipSpec.transfer == AVCOL_TRC_SMPTE2084) {
            int unlikeCodes = 0;
            for (size_t i = 0; i < clipSpec.stripes.size(); ++i) unlikeCodes += std::abs(at(i)[0] - clipSpec.stripes[i][0] / 4) > 10;
            EXPECT_GT(unlikeCodes, 0) << "the pictures look like their 10-bit codes read as 8-bit ones";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, WebColour, ::testing::ValuesIn(ColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlane::test
