// MP4 and WebM as a user makes them: quorlane-cli convert with the shipped presets, every output
// read back and decoded frame by frame; and Flash files, our own included, converted onwards.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Fixtures.h"
#include "TestSupport.h"
#include "WebOutputFacts.h"

namespace quorlane {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// One picture of the 25 fps clips, and a hair for the sums of times.
constexpr double OneFrame = 1.0 / 25 + 1e-6;

class WebCli : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }

    // 320x240 at 25 fps with a 440 Hz tone in stereo.
    std::string Clip(const std::string& name, double seconds)
    {
        fixtures::ClipSpec clipSpec = fixtures::AviClip();
        clipSpec.name = name;
        clipSpec.seconds = seconds;
        clipSpec.width = 320;
        clipSpec.height = 240;
        clipSpec.channels = 2;
        clipSpec.sampleRate = 44100;
        return fixtures::MakeClip(dir.str(), clipSpec);
    }
    test::CommandResult Convert(const std::string& args)
    {
        return test::RunCommand(std::string(QUORLANE_CLI) + " convert --jobs 1 " + args + " 2>&1");
    }
    test::TempDir dir;
};

// The first column from the left whose mean luma is the picture's, not a band's.
int FirstPictureColumn(const test::WebOutputFacts& f)
{
    for (int x = 0; x < f.width; ++x) {
        double sum = 0;
        for (int y = 0; y < f.height; ++y) sum += f.Y(x, y);
        if (sum / f.height > 24) return x;
    }
    return f.width;
}

// Each shipped preset from a 4:3 clip: the preset's frame with bands that keep the picture's
// shape (the source's own size for "Same as source"), the format's codecs and colour tags, the
// MP4 index ahead of the pictures, every frame decodable, the length within one frame, the sound
// at 48 kHz in stereo, and quality or bit rate as the preset chose.
TEST_F(WebCli, EveryShippedPresetMakesAPlayableFile)
{
    const std::string clip = Clip("four3.avi", 1.0);
    const test::WebOutputFacts source = test::ReadWebOutput(clip);
    ASSERT_EQ(source.videoFrames, 25);
    const struct {
        const char* format;
        const char* preset;
        int width, height;
        const char* rateControl;  // x264's settings text holds these words; empty: not readable (VP9)
    } cases[] = {
        {"mp4", "Web 720p", 1280, 720, "rc=crf|crf=23.0"},
        {"mp4", "Web 1080p", 1920, 1080, "rc=crf|crf=23.0"},
        {"mp4", "Phone 480p", 854, 480, "rc=crf|crf=23.0"},
        {"mp4", "Small 360p", 640, 360, "rc=abr|bitrate=800"},
        {"mp4", "Same as source", 320, 240, "rc=crf|crf=23.0"},
        {"webm", "Web 720p", 1280, 720, ""},
        {"webm", "Web 1080p", 1920, 1080, ""},
        {"webm", "Phone 480p", 854, 480, ""},
        {"webm", "Small 360p", 640, 360, ""},
        {"webm", "Same as source", 320, 240, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.preset);
        const std::string out = dir.file(std::string(c.format) + "-" + std::to_string(c.width));
        const test::CommandResult r =
            Convert("--no-page --format " + std::string(c.format) + " --preset " + Quote(c.preset) + " --out " +
                    Quote(out) + " " + Quote(clip));
        ASSERT_EQ(r.status, 0) << r.out;
        const test::WebOutputFacts f = test::ReadWebOutput(out + "/four3." + c.format);
        ASSERT_TRUE(f.opened);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.sarNum, f.sarDen) << "square pixels";
        // 4:3 inside the frame: the band on each side is what a 4:3 picture of the frame's height leaves.
        const int band = (c.width - c.height * 4 / 3) / 2;
        EXPECT_NEAR(FirstPictureColumn(f), band, 3);
        if (std::string(c.format) == "mp4") {
            EXPECT_EQ(f.videoCodec, "h264");
            EXPECT_EQ(f.audioCodec, "aac");
            EXPECT_EQ(f.audioProfile, 1) << "AAC-LC";
            EXPECT_GE(f.moovOffset, 0);
            EXPECT_LT(f.moovOffset, f.mdatOffset) << "the index at the front";
            std::stringstream words(c.rateControl);
            for (std::string word; std::getline(words, word, '|');)
                EXPECT_NE(f.x264Settings.find(" " + word + " "), std::string::npos) << word << " in " << f.x264Settings;
        } else {
            EXPECT_EQ(f.videoCodec, "vp9");
            EXPECT_EQ(f.audioCodec, "opus");
            EXPECT_EQ(f.docType, "webm");
        }
        EXPECT_EQ(f.pixelFormat, "yuv420p");
        EXPECT_EQ(f.primaries, AVCOL_PRI_BT709);
        EXPECT_EQ(f.transfer, AVCOL_TRC_BT709);
        EXPECT_EQ(f.matrix, AVCOL_SPC_BT709);
        EXPECT_EQ(f.range, AVCOL_RANGE_MPEG);
        EXPECT_EQ(f.decodeErrors, 0);
        EXPECT_EQ(f.videoFrames, 25) << "the source's 25 fps kept";
        EXPECT_NEAR(f.videoEnd - f.videoStart, source.videoEnd - source.videoStart, OneFrame)
            << f.videoStart << " to " << f.videoEnd << ", container " << f.duration << " s";
        EXPECT_EQ(f.sampleRate, 48000);
        EXPECT_EQ(f.channels, 2);
        EXPECT_NEAR(f.AudioSeconds(), source.AudioSeconds(), OneFrame);
        EXPECT_GT(f.audioRms, 0.1) << "the tone is heard";
    }
}

// Flash files in: our own SWF and FLV outputs convert to MP4 and WebM with picture and sound, as
// long as the clip they were made from.
TEST_F(WebCli, OwnFlashOutputsConvertOnwardWithPictureAndSound)
{
    const std::string clip = Clip("round.avi", 2.0);
    const test::WebOutputFacts source = test::ReadWebOutput(clip);
    const struct {
        const char* flash;
        const char* web;
        const char* webCodec;
    } cases[] = {{"swf", "mp4", "h264"}, {"flv", "webm", "vp9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flash) + " to " + c.web);
        const std::string flashOut = dir.file(std::string("flash-") + c.flash);
        test::CommandResult r = Convert("--no-page --format " + std::string(c.flash) + " --preset 'Web 320x240' --out " +
                                        Quote(flashOut) + " " + Quote(clip));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string flash = flashOut + "/round." + c.flash;
        const std::string webOut = dir.file(std::string("web-") + c.web);
        r = Convert("--no-page --format " + std::string(c.web) + " --preset 'Same as source' --out " + Quote(webOut) +
                    " " + Quote(flash));
        ASSERT_EQ(r.status, 0) << r.out;
        const test::WebOutputFacts f = test::ReadWebOutput(webOut + "/round." + c.web);
        ASSERT_TRUE(f.opened);
        const test::WebOutputFacts archive = test::ReadWebOutput(flash);
        EXPECT_EQ(f.videoCodec, c.webCodec);
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
        EXPECT_EQ(f.decodeErrors, 0);
        // As long as the clip and as the Flash file; the sound as the Flash file has it (its
        // MP3 carries the encoder's own lead-in and padding, a few hundredths of a second).
        EXPECT_NEAR(f.videoEnd - f.videoStart, source.videoEnd - source.videoStart, OneFrame);
        EXPECT_NEAR(f.videoEnd - f.videoStart, archive.videoEnd - archive.videoStart, OneFrame);
        EXPECT_NEAR(f.AudioSeconds(), archive.AudioSeconds(), OneFrame);
        EXPECT_NEAR(f.AudioSeconds(), source.AudioSeconds(), 0.1);
        EXPECT_GT(f.audioRms, 0.05) << "sound present";
        // The picture came through, edge to edge.
        EXPECT_LE(FirstPictureColumn(f), 2);
        EXPECT_GT(f.Y(f.width / 2, f.height / 2), 24);
    }
}

}  // namespace
}  // namespace quorlane
