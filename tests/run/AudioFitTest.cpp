// Audio the output cannot take as it is: FLV and SWF carry MP3 at 11025, 22050 or 44100 Hz in
// one or two channels. A source rate or layout outside that is fitted; a rate or channel count
// the user asked for that cannot work is refused before the output file exists.
#include <gtest/gtest.h>

#include <filesystem>

#include "FFmpeg.h"
#include "FlvParser.h"
#include "Fixtures.h"
#include "RunTestSupport.h"
#include "SwfParser.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

namespace fs = std::filesystem;

// The default settings without a rate or a channel count.
const char* const Settings = "-s 320x240 -b 400000 -r 25 -vcodec flv -acodec libmp3lame -ab 64000";

fixtures::ClipSpec Audio(const char* name, const char* codec, int rate, int channels)
{
    fixtures::ClipSpec s;
    s.name = name;
    s.audioCodec = codec;
    s.sampleRate = rate;
    s.channels = channels;
    return s;
}

int FlvRate(int rateIndex) { return rateIndex == 3 ? 44100 : rateIndex == 2 ? 22050 : rateIndex == 1 ? 11025 : 5512; }

class AudioFit : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
    test::TempDir dir;
};

TEST_F(AudioFit, SourcesTheFormatCannotTakeAreFittedToTheNearestRateAndToStereo)
{
    struct Case {
        const char* name;
        fixtures::ClipSpec clip;
        int rate, channels;  // expected in the output
    };
    const Case cases[] = {
        {"8 kHz mono", Audio("low.mkv", "pcm_s16le", 8000, 1), 11025, 1},
        {"96 kHz stereo", Audio("high.mkv", "pcm_s16le", 96000, 2), 44100, 2},
        {"5.1 AC-3", Audio("surround.mkv", "ac3", 48000, 6), 44100, 2},
        {"5.1 PCM in MOV", Audio("surround.mov", "pcm_s16le", 44100, 6), 44100, 2},
        {"48 kHz", Audio("dvd.mp4", "aac", 48000, 2), 44100, 2},
    };
    for (const Case& c : cases) {
        const std::string in = fixtures::MakeClip(dir.str(), c.clip);
        for (const char* ext : {"flv", "swf"}) {
            SCOPED_TRACE(std::string(c.name) + " -> " + ext);
            const std::string out = dir.file(fs::path(c.clip.name).stem().string() + "." + ext);
            TCustomFFmpeg job;
            ASSERT_EQ(test::ConvertWords(job, "-i " + in + " " + Settings + " " + out), "");
            if (std::string(ext) == "flv") {
                const test::FlvFile flv = test::ParseFlvFile(out);
                ASSERT_TRUE(flv.ok()) << flv.errorText();
                EXPECT_EQ(flv.mp3SampleRate, c.rate);
                EXPECT_EQ(flv.mp3Channels, c.channels);
                for (const test::FlvTag& t : flv.tags) {
                    if (t.type != test::flvAudio) continue;
                    ASSERT_EQ(FlvRate(t.rateIndex), flv.mp3SampleRate);
                }
                EXPECT_NEAR(flv.audioDurationMs(), 1000, 200);  // the encoder delay and whole MP3 frames
            } else {
                const test::SwfFile swf = test::ParseSwfFile(out);
                ASSERT_TRUE(swf.ok()) << swf.errorText();
                EXPECT_EQ(swf.mp3SampleRate, c.rate);
                EXPECT_EQ(swf.mp3Channels, c.channels);
                EXPECT_NEAR(swf.audioDurationMs(), 1000, 200);
            }
        }
    }
}

// What the user asked for is not changed behind their back: the run is refused with the reason
// and the accepted values as the last line, and no output file is left.
TEST_F(AudioFit, ARateOrChannelCountTheFormatCannotTakeIsRefusedBeforeTheFileExists)
{
    const std::string in = fixtures::MakeClip(dir.str(), Audio("six.mkv", "ac3", 48000, 6));
    struct Case {
        const char* options;
        const char* ext;
        const char* lastLine;
    };
    const Case cases[] = {
        {"-ar 32000", "flv", "FLV cannot carry libmp3lame audio at 32000 Hz; choose from 44100, 22050, 11025 Hz"},
        {"-ar 32000", "swf", "SWF cannot carry libmp3lame audio at 32000 Hz; choose from 44100, 22050, 11025 Hz"},
        {"-ar 48000", "swf", "SWF cannot carry libmp3lame audio at 48000 Hz; choose from 44100, 22050, 11025 Hz"},
        {"-ar 48000", "flv", "FLV cannot carry libmp3lame audio at 48000 Hz; choose from 44100, 22050, 11025 Hz"},
        {"-ar 96000", "mp3", "The libmp3lame encoder does not take 96000 Hz; choose from 44100, 48000, 32000, 22050, "
                             "24000, 16000, 11025, 12000, 8000 Hz"},
        {"-ac 6", "flv", "The libmp3lame encoder takes at most 2 channels, not 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " -> " + c.ext);
        const std::string out = dir.file(std::string("refused.") + c.ext);
        const auto r = test::RunCommand(std::string(QUORLANE_CLI) + " job -i " + in + " " + Settings + " " +
                                        c.options + " " + out + " 2>&1");
        EXPECT_NE(r.status, 0);
        std::string last = r.out.substr(0, r.out.find_last_not_of('\n') + 1);
        last = last.substr(last.find_last_of('\n') + 1);
        EXPECT_NE(last.find(c.lastLine), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace quorlane
