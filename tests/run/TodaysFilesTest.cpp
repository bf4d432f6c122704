// Files as today's phones, cameras and archives write them each convert to an FLV and an SWF
// that the project's own readers accept and the libraries decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CorpusClip.h"
#include "FFmpeg.h"
#include "Fixtures.h"
#include "FlvParser.h"
#include "RunTestSupport.h"
#include "SwfParser.h"
#include "TestSupport.h"

// Debian's libx265 (10-bit build) keeps some of its frame filter buffers after the encoder is
// closed; that is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace quorlane {
namespace {

// Clip fills the fields that every corpus case names: the file name, the video encoder, the list
// of pixel formats, the sound encoder, the sample rate and the channel count. Any field it does
// not set, such as the length, picture size, variable-rate flag or container, keeps the CorpusSpec
// default.
fixtures::CorpusSpec Clip(const char* name, const char* video, std::vector<std::string> pictures, const char* audio,
                          int rate, int channels)
{
    fixtures::CorpusSpec s;
    s.name = name;
    s.videoCodec = video;
    s.pixelFormats = std::move(pictures);
    s.audioCodec = audio;
    s.sampleRate = rate;
    s.channels = channels;
    return s;
}

// Sized, Variable and In each take the spec by value and return the changed copy, so they wrap a
// Clip call, as in Sized(Clip(...), 175, 97).
fixtures::CorpusSpec Sized(fixtures::CorpusSpec s, int width, int height)
{
    s.width = width;
    s.height = height;
    return s;
}

fixtures::CorpusSpec Variable(fixtures::CorpusSpec s)
{
    s.variableRate = true;
    return s;
}

// DvdVob is the only case that names its container apart from its file name.
fixtures::CorpusSpec In(fixtures::CorpusSpec s, const char* container)
{
    s.container = container;
    return s;
}

// kind is both the printed name and the test name, so each kind must be unique and usable as an
// identifier; the two 3GP cases share a file name but differ in kind.
struct CorpusCase {
    const char* kind;
    fixtures::CorpusSpec clipSpec;
};

// A failing case reads as its kind of file.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.kind; }

// The cases live in a function-local static built on the first call, which happens when ValuesIn
// registers the suite. An empty audio codec, as in AnimatedGif with rate and channels 0, marks a
// clip without sound.
const std::vector<CorpusCase>& Corpus()
{
    static const std::vector<CorpusCase> cases = {
        {"H264TenBit", Clip("tenbit.mp4", "libx264", {"yuv420p10le"}, "aac", 48000, 2)},
        {"H264FourTwoTwo", Clip("422.mp4", "libx264", {"yuv422p"}, "aac", 44100, 2)},
        {"H264FourFourFour", Clip("444.mkv", "libx264", {"yuv444p"}, "aac", 48000, 2)},
        {"HevcTenBit", Clip("hevc.mp4", "libx265", {"yuv420p10le", "yuv420p"}, "aac", 48000, 2)},
        {"Vp9Opus", Clip("vp9.webm", "libvpx-vp9", {"yuv420p"}, "libopus", 48000, 2)},
        {"ProRes", Clip("prores.mov", "prores_ks", {"yuv422p10le"}, "pcm_s16le", 48000, 2)},
        {"Ac3FivePointOne", Clip("ac3.mkv", "libx264", {"yuv420p"}, "ac3", 48000, 6)},
        {"PcmFivePointOne", Clip("pcm51.mov", "mpeg4", {"yuv420p"}, "pcm_s16le", 48000, 6)},
        {"Sound96kHz", Clip("hirate.mkv", "mpeg4", {"yuv420p"}, "pcm_s24le", 96000, 2)},
        {"Sound8kHz", Clip("lorate.avi", "mpeg4", {"yuv420p"}, "pcm_s16le", 8000, 1)},
        {"VariableFrameRate", Variable(Clip("vfr.mp4", "libx264", {"yuv420p"}, "aac", 44100, 2))},
        {"OddSize", Sized(Clip("odd.mkv", "libx264", {"yuv444p"}, "libmp3lame", 44100, 2), 175, 97)},
        {"Mpeg2ProgramStream", Clip("ps.mpg", "mpeg2video", {"yuv420p"}, "mp2", 48000, 2)},
        {"DvdVob", In(Clip("dvd.vob", "mpeg2video", {"yuv420p"}, "ac3", 48000, 2), "vob")},
        {"ThreeGpAmr", Sized(Clip("phone.3gp", "h263", {"yuv420p"}, "libopencore_amrnb", 8000, 1), 176, 144)},
        {"ThreeGpAac", Sized(Clip("phone.3gp", "h263", {"yuv420p"}, "aac", 8000, 1), 176, 144)},
        {"OldFlv", Clip("old.flv", "flv", {"yuv420p"}, "adpcm_swf", 22050, 1)},
        {"AnimatedGif", Clip("anim.gif", "gif", {}, "", 0, 0)},
    };
    return cases;
}

class TodaysFiles : public ::testing::TestWithParam<CorpusCase> {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
    test::TempDir dir;
};

TEST_P(TodaysFiles, ConvertToAValidFlvAndSwf)
{
    const fixtures::CorpusSpec& clipSpec = GetParam().clipSpec;
    std::string why;
    // A clip this machine cannot make, for example because an encoder is absent, skips the case
    // with the reason rather than failing it.
    if (!fixtures::CanMakeCorpusClip(clipSpec, &why)) GTEST_SKIP() << GetParam().kind << ": " << why;
    const std::string in = fixtures::MakeCorpusClip(dir.str(), clipSpec);
    const bool sound = !clipSpec.audioCodec.empty();
    const double ms = clipSpec.seconds * 1000;
    // Sound encoders pad to whole frames: the source's own sound length is what must come out.
    const test::DecodedOutput source = test::DecodeOutput(in);
    ASSERT_TRUE(source.opened);
    // The guard keeps a soundless clip from dividing by its sample rate. For example, 96000
    // decoded samples at 48000 Hz give 2000 ms.
    const double soundMs = sound ? 1000.0 * static_cast<double>(source.audioSamples) / source.sampleRate : 0;
    if (sound) EXPECT_NEAR(soundMs, ms, 250);

    const std::string flvOut = dir.file("out.flv");
    {
        TCustomFFmpeg job;
        ASSERT_EQ(test::ConvertWords(job, "-i " + in + " " + test::DefaultPreset() + " " + flvOut), "");
    }
    const test::FlvFile flv = test::ParseFlvFile(flvOut);
    ASSERT_TRUE(flv.ok()) << flv.errorText();
    // Every source, including the 175x97 one, must come out at 320x240, so the preset rescales.
    EXPECT_EQ(flv.width, 320);
    EXPECT_EQ(flv.height, 240);
    EXPECT_NEAR(flv.videoDurationMs(), ms, 150);
    if (sound) EXPECT_NEAR(flv.audioDurationMs(), soundMs, 150);
    else EXPECT_EQ(flv.audio.count, 0);

    const std::string swfOut = dir.file("out.swf");
    {
        TCustomFFmpeg job;
        ASSERT_EQ(test::ConvertWords(job, "-i " + in + " " + test::DefaultPreset() + " " + swfOut), "");
    }
    const test::SwfFile swf = test::ParseSwfFile(swfOut);
    ASSERT_TRUE(swf.ok()) << swf.errorText();
    EXPECT_EQ(swf.pictureWidth, 320);
    EXPECT_EQ(swf.pictureHeight, 240);
    // The SWF timeline runs to whichever is longer, the pictures or the sound.
    EXPECT_NEAR(swf.durationMs(), std::max(ms, soundMs), 150);
    if (sound) EXPECT_NEAR(swf.audioDurationMs(), soundMs, 150);

    for (const std::string& out : {flvOut, swfOut}) {
        SCOPED_TRACE(out);
        const test::DecodedOutput decoded = test::DecodeOutput(out);
        ASSERT_TRUE(decoded.opened);
        EXPECT_EQ(decoded.decodeErrors, 0);
        // The FLV keeps a variable rate's own pictures; the SWF fills every 25th of a second.
        const bool kept = out == flvOut && clipSpec.variableRate;
        // Outside the VFR-to-FLV case, the expected count is one picture per 40 ms, that is, 25
        // per second. A 2000 ms clip must decode to 50 frames, give or take 3.
        EXPECT_NEAR(decoded.videoFrames, kept ? source.videoFrames : std::max(ms, soundMs) / 40, 3);
        // Output sound is checked as 22050 Hz: 2000 ms gives 44100 samples, with a tolerance of
        // 3307.5 samples, which is 150 ms.
        if (sound) EXPECT_NEAR(static_cast<double>(decoded.audioSamples), soundMs * 22.05, 22050 * 0.15);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, TodaysFiles, ::testing::ValuesIn(Corpus()),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace quorlane
