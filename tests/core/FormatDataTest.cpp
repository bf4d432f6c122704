// Every format of the table has its data files, and every shipped preset reads by its format's
// rules with values its editor offers (a value outside the lists would show as no selection).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "MyUtils.h"
#include "OutputFormats.h"

namespace quorlane::core {
namespace {

const std::string Data = QUORLANE_DATA_DIR;

std::string Slurp(const std::wstring& path)
{
    std::ifstream in(WideToSystem(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Offered(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

TEST(FormatData, ShippedPresetsOfEveryFormatFitTheirEditor)
{
    const std::wstring folder = SystemToWide(Data + "Tamsvale/");
    for (const OutputFormat& format : OutputFormats()) {
        SCOPED_TRACE(format.Name);
        const std::wstring live = FormatPresetFile(folder, format, PresetFileKind::Live);
        const std::string bytes = Slurp(live);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, Slurp(FormatPresetFile(folder, format, PresetFileKind::Default)));
        const std::vector<std::string> names = ListPresets(live);
        ASSERT_GE(names.size(), 4u);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const TPresetText t = ReadPreset(live, name, format.Presets);
            const TPresetValues v = PresetNumbers(name, t, format.Presets);  // throws when unusable
            EXPECT_EQ(v.Width % 2, 0);
            EXPECT_EQ(v.Height % 2, 0);
            EXPECT_TRUE(Offered(format.Choices.VideoBitrates, t.VideoBitrate)) << t.VideoBitrate;
            EXPECT_TRUE(Offered(format.Choices.FrameRates, t.FrameRate)) << t.FrameRate;
            EXPECT_TRUE(Offered(format.Choices.AudioBitrates, t.AudioBitrate)) << t.AudioBitrate;
            EXPECT_TRUE(Offered(format.Choices.SampleRates, t.SampleRate)) << t.SampleRate;
            EXPECT_TRUE(Offered(format.Choices.Channels, t.Channels)) << t.Channels;
            if (format.Presets.RateChoice) {
                EXPECT_TRUE(Offered(format.Choices.RateControls, t.RateControl)) << t.RateControl;
                EXPECT_TRUE(Offered(format.Choices.Qualities, t.Quality)) << t.Quality;
            }
        }
    }
}

// The web formats' presets: the everyday sizes in quality mode, one size-bound preset with a
// bit rate, and the source's own size and rate; sound as browsers expect it.
TEST(FormatData, WebPresetsAreTheEverydaySizes)
{
    const std::wstring folder = SystemToWide(Data + "Tamsvale/");
    const struct {
        const char* name;
        int width, height;
        bool quality;
    } expected[] = {
        {"Web 720p", 1280, 720, true},  {"Web 1080p", 1920, 1080, true}, {"Phone 480p", 854, 480, true},
        {"Small 360p", 640, 360, false}, {"Same as source", 0, 0, true},
    };
    for (const char* name : {"MP4", "WebM"}) {
        SCOPED_TRACE(name);
        const OutputFormat& format = *FindOutputFormat(name);
        const std::wstring live = FormatPresetFile(folder, format, PresetFileKind::Live);
        std::vector<std::string> names;
        for (const auto& e : expected) names.push_back(e.name);
        ASSERT_EQ(ListPresets(live), names);  // the first is what a run without a choice takes
        for (const auto& e : expected) {
            SCOPED_TRACE(e.name);
            const TPresetValues v = LoadPresetValues(live, e.name, format.Presets);
            EXPECT_EQ(v.Width, e.width);
            EXPECT_EQ(v.Height, e.height);
            EXPECT_EQ(v.SourceSize, e.width == 0);
            EXPECT_EQ(v.Quality >= 0, e.quality);
            EXPECT_EQ(v.FrameRate, "");  // the source's frame rate
            EXPECT_EQ(v.SampleRate, 48000);
            EXPECT_EQ(v.Channels, 2);
            if (format.Name == "MP4") {
                EXPECT_GE(v.AudioBitrate, 128000);
                EXPECT_LE(v.AudioBitrate, 160000);
                if (e.quality) EXPECT_EQ(v.Quality, 23);
            } else {
                EXPECT_GE(v.AudioBitrate, 96000);
                EXPECT_LE(v.AudioBitrate, 128000);
                if (e.quality) EXPECT_NEAR(v.Quality, 32, 1);
            }
        }
    }
}

}  // namespace
}  // namespace quorlane::core
