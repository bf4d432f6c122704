#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "MyUtils.h"
#include "PresetStore.h"

namespace quorlane::core {
namespace {

const std::string Data = QUORLANE_DATA_DIR;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DataFiles, ShippedPresetsAreUsable)
{
    const std::set<std::string> videoRates = {"100000", "200000", "300000", "400000", "500000", "600000",
                                              "760000", "800000", "1000000", "1600000", "2000000", "2500000"};
    const std::set<std::string> frameRates = {"1fps", "2fps", "3fps", "4fps", "5fps", "10fps",
                                              "12fps", "15fps", "20fps", "25fps", "30fps"};
    const std::set<std::string> audioRates = {"16kbps", "32kbps", "48kbps", "64kbps", "80kbps",
                                              "96kbps", "112kbps", "128kbps", "160kbps", "256kbps"};
    const std::set<std::string> sampleRates = {"11025HZ", "22050HZ", "44100HZ"};
    for (const char* format : {"SWF", "FLV"}) {
        const std::wstring live = PresetFilePath(SystemToWide(Data + "Tamsvale/"), format, PresetFileKind::Live);
        const std::wstring factory = PresetFilePath(SystemToWide(Data + "Tamsvale/"), format, PresetFileKind::Default);
        EXPECT_EQ(Slurp(WideToSystem(live)), Slurp(WideToSystem(factory))) << format;
        std::vector<std::string> names = ListPresets(live);
        ASSERT_GE(names.size(), 4u) << format;
        bool wide = false, small = false, large = false;
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(format) + " " + name);
            EXPECT_EQ(PresetNameProblem(name), "");
            TPresetText t = ReadPreset(live, name);
            TPresetValues v = PresetNumbers(name, t);  // throws on a value that is no number
            EXPECT_EQ(v.Width % 2, 0);
            EXPECT_EQ(v.Height % 2, 0);
            EXPECT_LE(v.Width, 640);
            EXPECT_LE(v.Height, 480);
            EXPECT_TRUE(videoRates.count(t.VideoBitrate));
            EXPECT_TRUE(frameRates.count(t.FrameRate));
            EXPECT_TRUE(audioRates.count(t.AudioBitrate));
            EXPECT_TRUE(sampleRates.count(t.SampleRate));
            EXPECT_TRUE(t.Channels == "Mono" || t.Channels == "Stereo");
            // More pixels never get fewer bits.
            EXPECT_GE(v.VideoBitrate, v.Width * v.Height);
            wide = wide || v.Width * 9 == v.Height * 16;
            small = small || v.Width <= 176;
            large = large || (v.Width == 640 && v.Height == 480);
        }
        EXPECT_TRUE(wide && small && large) << format;
        // Conversions without --preset take the first: an everyday 320x240.
        TPresetValues first = LoadPresetValues(live, names.front());
        EXPECT_EQ(first.Width, 320);
        EXPECT_EQ(first.Height, 240);
    }
}

TEST(DataFiles, TemplatesHoldTheirPlaceholders)
{
    const struct {
        const char* file;
        std::vector<const char*> placeholders;
    } cases[] = {
        {"swf.htm", {"{SwfFileName}", "{SwfFilePath}", "{SwfWidth}", "{SwfHeight}"}},
        {"flv.htm", {"{FlvFileName}", "{FlvFilePath}", "{XmlFileName}", "{FlvWidth}", "{FlvHeight}"}},
        {"flv.xml", {"{FlvFileName}", "{FlvWidth}", "{FlvHeight}"}},
    };
    for (const auto& c : cases) {
        std::string text = Slurp(Data + "Tamsvale/" + c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        for (const char* p : c.placeholders) EXPECT_NE(text.find(p), std::string::npos) << c.file << " " << p;
    }
    EXPECT_NE(Slurp(Data + "Tamsvale/swf.htm").find("style.css"), std::string::npos);
    EXPECT_FALSE(Slurp(Data + "Tamsvale/style.css").empty());
}

uint32_t Le(const std::string& s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

TEST(DataFiles, ClickIsAShortWave)
{
    std::string wav = Slurp(Data + "click_22.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le(wav, 20, 2), 1u);      // PCM
    EXPECT_EQ(Le(wav, 22, 2), 1u);      // mono
    EXPECT_EQ(Le(wav, 24, 4), 22050u);  // the "22" of its name
    EXPECT_EQ(Le(wav, 34, 2), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    const uint32_t bytes = Le(wav, 40, 4);
    ASSERT_EQ(bytes, wav.size() - 44);
    const double seconds = bytes / 2 / 22050.0;
    EXPECT_GT(seconds, 0.03);
    EXPECT_LT(seconds, 0.5);
    int peak = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int16_t>(Le(wav, i, 2))));
    EXPECT_GT(peak, 8000);   // audible
    EXPECT_LT(peak, 32767);  // not clipped
}

}  // namespace
}  // namespace quorlane::core
