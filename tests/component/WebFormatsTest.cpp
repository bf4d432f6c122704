// MP4 (H.264 + AAC) and WebM (VP9 + Opus) made through the component from the option records a
// front end gives, read back and decoded frame by frame as a browser would.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ColourClip.h"
#include "CorpusClip.h"
#include "DecoderThreads.h"
#include "Fixtures.h"
#include "MyUtils.h"
#include "RotatedClip.h"
#include "TestSupport.h"
#include "Transkit.h"
#include "WebOutputFacts.h"
#include "files/FilesTestSupport.h"

namespace quorlane {
namespace {

using test::ReadWebOutput;
using test::WebOutputFacts;

// The MP4 record: H.264 through libx264 with stereo AAC at 128 kb/s and subtitles dropped. It sets
// no video bit rate or sample rate, so FormatCases expects the source's 44100 Hz back, and the
// rate test finds CRF rate control.
TOutputOptions Mp4()
{
    TOutputOptions o;
    o.Format = "mp4";
    o.VideoCodec = "libx264";
    o.AudioCodec = "aac";
    o.AudioBitrate = 128000;
    o.AudioChannels = 2;
    o.SubtitleDisable = true;
    return o;
}

// The WebM record: VP9 with stereo Opus at 96 kb/s. The sample rate is fixed at 48000, which is
// the rate the Webm case expects back, while the source has 44.1 kHz.
TOutputOptions Webm()
{
    TOutputOptions o;
    o.Format = "webm";
    o.VideoCodec = "libvpx-vp9";
    o.AudioCodec = "libopus";
    o.AudioBitrate = 96000;
    o.AudioSampleRate = 48000;
    o.AudioChannels = 2;
    o.SubtitleDisable = true;
    return o;
}

// The product's FLV settings, for Flash files made to be converted back.
TOutputOptions Flash(const std::string& format)
{
    // The format is passed in so that the same 320x240, 25 fps, 400 kb/s video and mono 22050 Hz
    // MP3 settings make either an swf or an flv archive.
    TOutputOptions o;
    o.Format = format;
    o.VideoCodec = "flv";
    o.AudioCodec = "libmp3lame";
    o.FrameSize = "320x240";
    o.VideoBitrate = 400000;
    o.FrameRate = "25";
    o.AudioBitrate = 64000;
    o.AudioSampleRate = 22050;
    o.AudioChannels = 1;
    return o;
}

// Outcome: when setUp is false, the queue or the output was refused and message holds
// LastErrorMessage. Otherwise finished, exception and message come from the task's OnTerminate
// event.
struct Outcome {
    bool setUp = false;  // queued and given its output
    bool finished = false;
    bool exception = false;
    std::string message;  // the refusal or the run's error
};

class WebFormats : public ::testing::Test {
protected:
    // Every test loads the libraries before any clip is made or converted.
    void SetUp() override { fixtures::LoadLibraries(); }

    // 320x240 at 25 fps with a 440 Hz tone in stereo at 44.1 kHz.
    std::string Source(double seconds, const std::string& name = "source.mp4")
    {
        // Starts from Mp4Clip's spec and changes only the size, length and audio. At the 25 fps of
        // the comment above, 4 s gives the 100 frames that the format test expects.
        fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();
        clipSpec.name = name;
        clipSpec.width = 320;
        clipSpec.height = 240;
        clipSpec.seconds = seconds;
        clipSpec.sampleRate = 44100;
        clipSpec.channels = 2;
        return fixtures::MakeClip(dir_.str(), clipSpec);
    }

    // Runs one task on a fresh TTranskit. The options are taken by value, so the pointer handed to
    // SetTaskOutput points at this call's own copy.
    Outcome Convert(const std::string& input, const std::string& output, TOutputOptions options)
    {
        Outcome outcome;
        TTranskit kit;
        // Captures outcome by reference, which is sound only because StartTasks(0) runs the task
        // on this thread before Convert returns. Events with a negative index are not a task's
        // end, so they leave outcome untouched.
        kit.OnTerminate = [&](int index, bool finished, bool exception, const std::string& message) {
            if (index < 0) return;
            outcome.finished = finished;
            outcome.exception = exception;
            outcome.message = message;
        };
        // A negative task number is a refusal, and its message is read at once, before any other
        // call can replace it.
        const int task = kit.QueueTask(SystemToWide(input));
        if (task < 0) {
            outcome.message = kit.LastErrorMessage();
            return outcome;
        }
        if (!kit.SetTaskOutput(task, SystemToWide(output), &options)) {
            outcome.message = kit.LastErrorMessage();
            return outcome;
        }
        // setUp turns true only once both the input and the output have been accepted. finished
        // stays false unless the terminate event reports it.
        outcome.setUp = true;
        kit.StartTasks(0);  // on this thread: the events have arrived when it returns
        return outcome;
    }

    // A fresh temporary folder for each test, holding every source, archive and output.
    test::TempDir dir_;
};

// ---- Both formats as a browser meets them ----

struct FormatCase {
    const char* name;
    // A builder rather than a record, so that each call gives a new TOutputOptions that a test may
    // change.
    TOutputOptions (*options)();
    const char* videoCodec;
    // 100 is H.264 High and VP9 expects 0. The rate test also uses 100 to pick its x264-only
    // checks.
    int videoProfile;
    const char* audioCodec;
    int sampleRate;
};

const FormatCase FormatCases[] = {
    {"Mp4", Mp4, "h264", 100 /* High */, "aac", 44100},
    {"Webm", Webm, "vp9", 0, "opus", 48000},
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class WebFormat : public WebFormats, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WebFormat, EveryFrameDecodesWithItsSizeLengthTagsIndexAndSound)
{
    const FormatCase& c = GetParam();
    // frame is 0.04 s. It is the tolerance on the video length and, halved, the slack on the
    // keyframe gap.
    const double seconds = 4.0, frame = 1 / 25.0;
    // The extension comes from the record's Format, giving out.mp4 or out.webm.
    const std::string output = dir_.file(std::string("out.") + GetParam().options().Format);
    const Outcome run = Convert(Source(seconds), output, c.options());
    // Asserting on setUp first prints the refusal's message instead of going on to read a file
    // that was never written.
    ASSERT_TRUE(run.setUp) << run.message;
    ASSERT_TRUE(run.finished) << run.message;

    const WebOutputFacts out = ReadWebOutput(output);
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(out.decodeErrors, 0);
    // 4 s at 25 fps is 100 frames, give or take 1.
    EXPECT_NEAR(out.videoFrames, 100, 1);
    EXPECT_NEAR(out.videoEnd - out.videoStart, seconds, frame);
    EXPECT_NEAR(out.frameRate, 25, 0.01);
    EXPECT_EQ(out.width, 320);
    EXPECT_EQ(out.height, 240);
    // Equal numerator and denominator mean square pixels.
    EXPECT_EQ(out.sarNum, out.sarDen);
    EXPECT_EQ(out.videoCodec, c.videoCodec);
    EXPECT_EQ(out.videoProfile, c.videoProfile);
    EXPECT_EQ(out.pixelFormat, "yuv420p");
    // The output must carry BT.709 primaries, transfer and matrix with limited range, and no
    // single frame may be tagged otherwise.
    EXPECT_EQ(out.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(out.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(out.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(out.range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(out.framesTaggedOtherwise, 0);
    // Keyframes at most 2 s apart, plus half a frame of slack: 2.02 s.
    EXPECT_LE(out.longestKeyframeGap, 2.0 + frame / 2);
    EXPECT_EQ(out.audioCodec, c.audioCodec);
    EXPECT_EQ(out.sampleRate, c.sampleRate);
    EXPECT_EQ(out.channels, 2);
    EXPECT_NEAR(out.AudioSeconds(), seconds, 0.1);
    // A sine with a 0.3 peak has an RMS of 0.3/√2 ≈ 0.21, so 0.1 leaves room for encoder loss.
    EXPECT_GT(out.audioRms, 0.1);  // the tone's 0.3 peak
    if (out.videoCodec == "h264") {
        // The expected level is worked out from 320x240 at 25 fps rather than written in.
        EXPECT_EQ(out.level, test::SmallestH264Level(320, 240, 25));
        EXPECT_EQ(out.audioProfile, 1);  // AAC-LC
        // Both atoms must be found before they are compared. With the index before the media, a
        // browser can start playing before the whole file has arrived.
        ASSERT_GE(out.moovOffset, 0);
        ASSERT_GE(out.mdatOffset, 0);
        EXPECT_LT(out.moovOffset, out.mdatOffset) << "the index must come before the media";
    } else {
        EXPECT_EQ(out.docType, "webm");
    }
}

// Names each instance Mp4 or Webm after its case.
INSTANTIATE_TEST_SUITE_P(Formats, WebFormat, ::testing::ValuesIn(FormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Rate control: quality unless a bit rate is given ----

TEST_P(WebFormat, QualityByDefaultAndTheGivenBitRateOtherwise)
{
    // One 3 s source is shared by all the runs in this test.
    const std::string source = Source(3.0);
    // Audio is disabled so that the file size measures the video alone. The bit rate is fileSize*8
    // divided by the video's length: for example, 3 s at 150000 b/s is about 56250 bytes.
    auto bitRate = [&](int videoBitrate, const std::string& name) {
        TOutputOptions o = GetParam().options();
        o.AudioDisable = true;
        o.VideoBitrate = videoBitrate;
        const std::string output = dir_.file(name + "." + o.Format);
        const Outcome run = Convert(source, output, o);
        EXPECT_TRUE(run.finished) << run.message;
        const WebOutputFacts out = ReadWebOutput(output);
        return std::make_pair(out.fileSize * 8 / (out.videoEnd - out.videoStart), out.x264Settings);
    };
    const auto [low, lowSettings] = bitRate(150000, "low");
    const auto [high, highSettings] = bitRate(600000, "high");
    // ±35 %, so the low run must land between 97500 and 202500 b/s.
    EXPECT_NEAR(low, 150000, 150000 * 0.35);
    EXPECT_NEAR(high, 600000, 600000 * 0.35);
    if (GetParam().videoProfile == 100) {
        // -1 as the video bit rate must give CRF 23 with the medium preset's values, while 600000
        // must give ABR at 600 kb/s.
        const auto [quality, qualitySettings] = bitRate(-1, "quality");
        EXPECT_NE(qualitySettings.find("rc=crf"), std::string::npos) << qualitySettings;
        EXPECT_NE(qualitySettings.find("crf=23.0"), std::string::npos) << qualitySettings;
        EXPECT_NE(highSettings.find("rc=abr"), std::string::npos) << highSettings;
        EXPECT_NE(highSettings.find("bitrate=600"), std::string::npos) << highSettings;
        for (const char* medium : {"subme=7", "ref=3", "bframes=3", "rc_lookahead=40"})
            EXPECT_NE(qualitySettings.find(medium), std::string::npos) << "x264's medium preset: " << qualitySettings;
    }
}

// ---- Two passes with the job's pass options and logs ----

TEST_P(WebFormat, TwoPassesAimAtTheBitRate)
{
    const std::string source = Source(3.0);
    const std::string prefix = dir_.file("twopass");
    TOutputOptions o = GetParam().options();
    o.AudioDisable = true;
    o.VideoBitrate = 300000;
    const std::string first = dir_.file(std::string("pass1.") + o.Format), second = dir_.file(std::string("pass2.") + o.Format);
    // ExtraOptions holds one option per line. Pass 1 must leave a non-empty log at prefix-0.log
    // before pass 2 reads it under the same prefix.
    o.ExtraOptions = "pass=1\npasslogfile=" + prefix;
    const Outcome one = Convert(source, first, o);
    ASSERT_TRUE(one.finished) << one.message;
    const std::string log = prefix + "-0.log";
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_GT(std::filesystem::file_size(log), 0u);
    o.ExtraOptions = "pass=2\npasslogfile=" + prefix;
    const Outcome two = Convert(source, second, o);
    ASSERT_TRUE(two.finished) << two.message;

    const WebOutputFacts out = ReadWebOutput(second);
    EXPECT_EQ(out.decodeErrors, 0);
    // 3 s at 25 fps is 75 frames.
    EXPECT_NEAR(out.videoFrames, 75, 1);
    // Two passes must land within ±30 %, tighter than the ±35 % allowed for one pass.
    EXPECT_NEAR(out.fileSize * 8 / (out.videoEnd - out.videoStart), 300000, 300000 * 0.3);
    if (out.videoCodec == "h264") {
        EXPECT_NE(out.x264Settings.find("rc=2pass"), std::string::npos) << out.x264Settings;
    }
}

// Two-pass H.264 with no bit rate must fail while the task is being set up (setUp stays false),
// not during the run.
TEST_F(WebFormats, TwoPassH264WithoutABitRateIsRefusedBeforeItStarts)
{
    TOutputOptions o = Mp4();
    o.ExtraOptions = "pass=1\npasslogfile=" + dir_.file("log");
    const Outcome run = Convert(Source(1.0), dir_.file("out.mp4"), o);
    EXPECT_FALSE(run.setUp);
    EXPECT_NE(run.message.find("Two-pass H.264 needs a video bit rate"), std::string::npos) << run.message;
}

// ---- Picture geometry ----

struct GeometryCase {
    const char* name;
    // Builds the clip in the given folder and returns its path.
    std::function<std::string(const std::string& dir)> source;
    // Changes the Mp4 record before the run.
    std::function<void(TOutputOptions&)> options;
    std::function<void(const WebOutputFacts&)> check;
};

const GeometryCase GeometryCases[] = {
    {"SameAsSourceKeepsAnOddSizeRoundedToEvenAndTheRate",
     [](const std::string& dir) {
         // An odd 175x97 4:4:4 source must come out 174x96, since 4:2:0 output needs even sides. 2
         // s at 24 fps is 48 frames.
         fixtures::CorpusSpec clipSpec;
         clipSpec.name = "odd.mkv";
         clipSpec.pixelFormats = {"yuv444p"};
         clipSpec.width = 175;
         clipSpec.height = 97;
         clipSpec.fps = 24;
         clipSpec.seconds = 2;
         return fixtures::MakeCorpusClip(dir, clipSpec);
     },
     [](TOutputOptions&) {},
     [](const WebOutputFacts& out) {
         EXPECT_EQ(out.width, 174);
         EXPECT_EQ(out.height, 96);
         EXPECT_NEAR(out.frameRate, 24, 0.01);
         EXPECT_NEAR(out.videoFrames, 48, 1);
         EXPECT_EQ(out.sarNum, out.sarDen);
     }},
    {"LetterboxBandsAroundASquarePixelPicture",
     [](const std::string& dir) {
         fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();
         clipSpec.width = 320;
         clipSpec.height = 240;
         return fixtures::MakeClip(dir, clipSpec);
     },
     [](TOutputOptions& o) {
         // 240 + 40 + 40 = 320 wide. Y near 16 at x = 10 and x = 310 on the middle row means black
         // bands in limited range.
         o.FrameSize = "240x180";  // 4:3 inside a 16:9 frame of 320x180
         o.PadLeft = 40;
         o.PadRight = 40;
     },
     [](const WebOutputFacts& out) {
         EXPECT_EQ(out.width, 320);
         EXPECT_EQ(out.height, 180);
         EXPECT_EQ(out.sarNum, out.sarDen) << "a " << out.sarNum << ":" << out.sarDen << " pixel squeezes the picture";
         EXPECT_NEAR(out.Y(10, 90), 16, 2);
         EXPECT_NEAR(out.Y(310, 90), 16, 2);
     }},
    {"SameAsSourceKeepsAnamorphicPixels",
     [](const std::string& dir) { return fixtures::MakeClip(dir, fixtures::NonSquareClip()); },
     [](TOutputOptions&) {},
     [](const WebOutputFacts& out) {
         // The anamorphic clip keeps 160x120, and sarNum*3 == sarDen*4 means a 4:3 pixel aspect.
         EXPECT_EQ(out.width, 160);
         EXPECT_EQ(out.height, 120);
         EXPECT_EQ(out.sarNum * 3, out.sarDen * 4);
     }},
    {"RotatedPhoneClipIsTurnedUpright",
     [](const std::string& dir) { return fixtures::MakeRotatedClip(dir, fixtures::RotatedClipSpec{}); },
     [](TOutputOptions&) {},
     [](const WebOutputFacts& out) {
         // The expected shown size comes from the same default spec. The luma of the top-left
         // corner must match the block and the bottom-right corner the background, within 12.
         const fixtures::RotatedClipSpec clipSpec;
         EXPECT_EQ(out.width, fixtures::RotatedShownWidth(clipSpec));
         EXPECT_EQ(out.height, fixtures::RotatedShownHeight(clipSpec));
         EXPECT_FALSE(out.displayMatrix) << "the pictures are turned already";
         EXPECT_NEAR(out.Y(4, 4), fixtures::RotatedBlock, 12);
         EXPECT_NEAR(out.Y(out.width - 4, out.height - 4), fixtures::RotatedBackground, 12);
     }},
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class WebGeometry : public WebFormats, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(WebGeometry, PicturesKeepTheirShape)
{
    const GeometryCase& c = GetParam();
    // Every geometry case starts from the MP4 record.
    TOutputOptions o = Mp4();
    c.options(o);
    const std::string output = dir_.file("out.mp4");
    const Outcome run = Convert(c.source(dir_.str()), output, o);
    ASSERT_TRUE(run.finished) << run.message;
    const WebOutputFacts out = ReadWebOutput(output);
    ASSERT_TRUE(out.opened);
    // The checks read Y() from the decoded luma, so there must be some.
    ASSERT_FALSE(out.y.empty());
    EXPECT_EQ(out.decodeErrors, 0);
    c.check(out);
}

INSTANTIATE_TEST_SUITE_P(Shapes, WebGeometry, ::testing::ValuesIn(GeometryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Cores ----

TEST_F(WebFormats, ALoneTaskUsesTheCoresAndTasksAtOnceShareThem)
{
    const std::string source = Source(1.0);
    auto threads = [&](int tasksAtOnce) {
        TOutputOptions o = Mp4();
        // TasksAtOnce says how many tasks run together. -1 is a lone task, and cores is one task
        // for each core.
        o.TasksAtOnce = tasksAtOnce;
        const std::string output = dir_.file("threads" + std::to_string(tasksAtOnce) + ".mp4");
        EXPECT_TRUE(Convert(source, output, o).finished);
        const std::string settings = ReadWebOutput(output).x264Settings;
        // Reads the number after " threads=", which is 9 characters long. -1 means the settings
        // hold none.
        const size_t at = settings.find(" threads=");
        return at == std::string::npos ? -1 : std::atoi(settings.c_str() + at + 9);
    };
    const int cores = AvailableCores();
    // For example, 8 cores give 12 threads and a single core gives 1. With as many tasks as cores,
    // each task's encoder gets 1 thread.
    EXPECT_EQ(threads(-1), cores > 1 ? cores * 3 / 2 : 1);  // x264's own rule for a machine
    EXPECT_EQ(threads(cores), 1);
}

// ---- Flash archives in ----

TEST_F(WebFormats, OwnSwfAndFlvOutputsComeBackWithPictureAndSound)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.width = 320;
    clipSpec.height = 240;
    clipSpec.seconds = 3;
    const std::string clip = fixtures::MakeClip(dir_.str(), clipSpec);
    const struct {
        const char* flash;
        TOutputOptions (*web)();
    } trips[] = {{"swf", Mp4}, {"flv", Webm}, {"swf", Webm}};
    for (const auto& trip : trips) {
        SCOPED_TRACE(std::string(trip.flash) + " to " + trip.web().Format);
        const std::string flash = dir_.file(std::string("archive.") + trip.flash);
        // Both swf trips reuse this name, so the earlier trip's archive is removed before it is
        // written again.
        std::filesystem::remove(flash);
        ASSERT_TRUE(Convert(clip, flash, Flash(trip.flash)).finished);
        const std::string output = dir_.file(std::string("back.") + trip.web().Format);
        const Outcome run = Convert(flash, output, trip.web());
        ASSERT_TRUE(run.finished) << run.message;
        const WebOutputFacts archive = ReadWebOutput(flash), out = ReadWebOutput(output);
        EXPECT_EQ(out.decodeErrors, 0);
        // The output must keep the archive's video length within one frame and the source's 3 s
        // within 0.1 s.
        EXPECT_NEAR(out.videoEnd - out.videoStart, archive.videoEnd - archive.videoStart, 1 / 25.0 + 1e-9);
        EXPECT_NEAR(out.videoEnd - out.videoStart, clipSpec.seconds, 0.1);
        EXPECT_GT(out.audioRms, 0.1);
        EXPECT_NEAR(out.AudioSeconds(), archive.AudioSeconds(), 0.1);
    }
}

// An SWF of drawings only: a 320x240 stage, one frame and no video or sound.
std::string VectorOnlySwf(const std::string& path)
{
    // Bits are written most significant first, and each complete 8 bits push the low byte of bits
    // onto body.
    std::vector<uint8_t> body;
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            bits = (bits << 1) | ((value >> i) & 1);
            if (++count % 8 == 0) body.push_back(static_cast<uint8_t>(bits));
        }
    };
    // 5 bits of size, then four 15-bit values, 0, 6400, 0 and 4800 twips (20 a pixel), make 65
    // bits, which are padded to 72 bits, or 9 bytes.
    put(15, 5);  // the stage rectangle in twips, 15 bits a value
    for (uint32_t v : {0u, 320u * 20, 0u, 240u * 20}) put(v, 15);
    while (count % 8) put(0, 1);
    for (uint8_t b : {0, 25, 1, 0, 0x40, 0x00, 0x00, 0x00}) body.push_back(b);  // 25 fps, 1 frame, ShowFrame, End
    // The file length counts the 8 header bytes. It follows the signature and version byte 9,
    // least significant byte first.
    const uint32_t length = static_cast<uint32_t>(8 + body.size());
    std::vector<uint8_t> file = {'F', 'W', 'S', 9, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    file.insert(file.end(), body.begin(), body.end());
    // The temporary stream is written and closed by the end of this statement.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return path;
}

TEST_F(WebFormats, AnSwfWithoutReadableVideoIsRefusedWithTheReason)
{
    // Two inputs without readable video: one of drawings only, and a sound-only SWF made through
    // the component with video disabled.
    const std::string vector = VectorOnlySwf(dir_.file("drawings.swf"));
    const std::string sound = dir_.file("sound.swf");
    TOutputOptions soundOnly = Flash("swf");
    soundOnly.VideoDisable = true;
    ASSERT_TRUE(Convert(fixtures::MakeClip(dir_.str(), fixtures::AudioOnlyClip()), sound, soundOnly).finished);
    for (const std::string& swf : {vector, sound}) {
        const std::string output = dir_.file("out.mp4");
        const Outcome run = Convert(swf, output, Mp4());
        EXPECT_FALSE(run.finished) << swf;
        EXPECT_NE(run.message.find("holds no video stream that can be read"), std::string::npos) << run.message;
        // A refused input must leave no output, or at most an empty file.
        EXPECT_FALSE(std::filesystem::exists(output) && std::filesystem::file_size(output) > 0) << swf;
    }
}

// ---- Names the locale cannot hold ----

TEST_F(WebFormats, Mp4IndexMovesToTheFrontUnderANameTheLocaleCannotHold)
{
    const std::string source = Source(1.0);
    // Under the C locale the UTF-8 name below cannot be held, yet moving the index to the front
    // must still work on it.
    test::ScopedLocale locale("C");
    const std::string output = dir_.file("\xC3\xA9t\xC3\xA9.mp4");  // "été.mp4"
    const Outcome run = Convert(source, output, Mp4());
    ASSERT_TRUE(run.finished) << run.message;
    const WebOutputFacts out = ReadWebOutput(output);
    EXPECT_EQ(out.decodeErrors, 0);
    // 1 s at 25 fps is 25 frames.
    EXPECT_NEAR(out.videoFrames, 25, 1);
    ASSERT_GE(out.moovOffset, 0);
    EXPECT_LT(out.moovOffset, out.mdatOffset);
}

}  // namespace
}  // namespace quorlane
