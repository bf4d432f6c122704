// An SWF counts its frames in 16 bits and Flash players stop at frame 16,000: a long video is
// announced before the run (to the job's caller, the component's caller and the command line),
// and the header never declares a wrapped count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "FFmpeg.h"
#include "FlvParser.h"
#include "Fixtures.h"
#include "RunTestSupport.h"
#include "SwfParser.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

// A tiny picture at one frame a second: long, yet made and converted quickly.
fixtures::ClipSpec LongClip(double seconds)
{
    fixtures::ClipSpec s;
    s.name = "long.avi";
    s.layout = "v";
    s.width = 32;
    s.height = 32;
    s.fpsNum = 1;
    s.seconds = seconds;
    return s;
}

class SwfLength : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
    test::TempDir dir;
};

// 600 s at 120 fps: 72,000 frames, past what the header can count.
TEST_F(SwfLength, PastTheFrameCountTheJobWarnsFirstAndTheHeaderSaysTheMostItCan)
{
    const std::string in = fixtures::MakeClip(dir.str(), LongClip(600));
    const std::string out = dir.file("long.swf");
    TCustomFFmpeg job;
    std::vector<std::string> warnings;
    bool progressBeforeWarning = false;
    std::atomic<bool> progressed{false};
    test::PrepareJob(job, test::Words("-i " + in + " -s 32x32 -r 120 -vcodec flv " + out));
    job.OnRunWarning = [&](TCustomFFmpeg&, const std::string& text) {
        progressBeforeWarning = progressBeforeWarning || progressed.load();
        warnings.push_back(text);
    };
    job.OnRunProgress = [&](TCustomFFmpeg&, int, int, int, float, float, int64_t, int) { progressed = true; };
    job.Transcode();
    const std::vector<std::string> kept = job.Warnings;
    job.ReleaseJob();

    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(kept, warnings);
    EXPECT_FALSE(progressBeforeWarning);
    for (const char* part : {"about 72000 frames", "10:00 at 120 fps", "65,535 frames (9:06 at this rate)",
                             "16,000 (2:13)", "Choose FLV"})
        EXPECT_NE(warnings[0].find(part), std::string::npos) << part << "\n" << warnings[0];

    const test::SwfFile swf = test::ParseSwfFile(out);
    ASSERT_TRUE(swf.ok()) << swf.errorText();
    EXPECT_GT(swf.showFrames, 70000);
    EXPECT_EQ(swf.frameCount, 65535u);
}

// 150 s at 120 fps: 18,000 frames, past where players stop. The warning reaches the component's
// caller, which the command line prints; a short SWF gets no warning.
TEST_F(SwfLength, TheWarningReachesTheBatchCaller)
{
    const std::string in = fixtures::MakeClip(dir.str(), LongClip(150));
    const auto r = test::RunCommand(std::string(QUORLANE_CLI) + " convert --ext swf --set FrameRate=120 --set "
                                    "FrameSize=32x32 --out " + dir.str() + " " + in + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("warning " + in + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("about 18000 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Flash players stop at 16,000"), std::string::npos) << r.out;

    const std::string shortIn = fixtures::MakeClip(dir.str(), fixtures::AviClip());
    const auto quiet = test::RunCommand(std::string(QUORLANE_CLI) + " convert --ext swf --out " + dir.str() + " " +
                                        shortIn + " 2>&1");
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find("warning"), std::string::npos) << quiet.out;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

// 2 s of pictures and 3 s of sound: the SWF, which carries sound only beside pictures, goes on
// with the last picture until the sound ends; the FLV keeps its 2 s of pictures.
TEST_F(SwfLength, SoundLongerThanThePicturesIsKeptWithTheLastPictureRepeated)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 2;
    clipSpec.audioSeconds = 3;
    const std::string in = fixtures::MakeClip(dir.str(), clipSpec);
    for (const char* ext : {"swf", "flv"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file(std::string("sound.") + ext);
        TCustomFFmpeg job;
        ASSERT_EQ(test::ConvertWords(job, "-i " + in + " " + test::DefaultPreset() + " " + out), "");
        if (std::string(ext) == "flv") {
            const test::FlvFile flv = test::ParseFlvFile(out);
            ASSERT_TRUE(flv.ok()) << flv.errorText();
            EXPECT_NEAR(flv.audioDurationMs(), 3000, 150);
            EXPECT_LT(flv.videoDurationMs(), 2200);  // the pictures are not repeated there
            continue;
        }
        const test::SwfFile swf = test::ParseSwfFile(out);
        ASSERT_TRUE(swf.ok()) << swf.errorText();
        EXPECT_NEAR(swf.audioDurationMs(), 3000, 150);
        // The pictures last as long as the source's sound; the MP3 frames add the encoder's delay.
        EXPECT_GE(swf.durationMs(), 3000);
        EXPECT_LE(swf.durationMs(), swf.audioDurationMs() + 60);
        EXPECT_EQ(swf.videoFrames, swf.showFrames);
        // The source's pictures all differ; the last one is then shown for the second of sound left.
        const test::DecodedOutput decoded = test::DecodeOutput(out);
        ASSERT_GT(decoded.lumas.size(), 50u);
        size_t last = decoded.lumas.size() - 1;
        while (last > 0 && MeanDifference(decoded.lumas[last - 1], decoded.lumas[last]) < 3.0) --last;
        EXPECT_GE(last, 49u);
        EXPECT_GE(decoded.lumas.size() - last, 24u);
    }
}

}  // namespace
}  // namespace quorlane
