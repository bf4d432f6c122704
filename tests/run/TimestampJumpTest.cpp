// Files whose timestamps jump by hours (damaged recordings) convert to outputs of their real
// length: the jump is left out with a warning, a picture is never repeated without bound, and no
// FLV time wraps.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "FFmpeg.h"
#include "FlvParser.h"
#include "Fixtures.h"
#include "JumpedClip.h"
#include "RunTestSupport.h"
#include "SwfParser.h"
#include "TestSupport.h"
#include "job/JobTestSupport.h"

namespace quorlane {
namespace {

constexpr double Hour = 3600.0;
constexpr double ClipSeconds = 4.0;

struct JumpCase {
    const char* name;
    fixtures::ClipSpec (*clipSpec)();
    const char* target;  // name of the damaged copy
    std::vector<fixtures::TimestampJump> jumps;
    // The library finds the streams' start times before the run (Matroska: while probing),
    // so the length is known ahead: no SWF length warning, a progress total of seconds.
    bool lengthKnown = false;
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name << " -> " << c.target; }

fixtures::ClipSpec Asf() { return fixtures::AsfClip(); }
fixtures::ClipSpec Mkv()
{
    fixtures::ClipSpec s = fixtures::MkvClip();
    s.layout = "va";
    return s;
}
fixtures::ClipSpec Mp4() { return fixtures::Mp4Clip(); }

const JumpCase JumpCases[] = {
    {"VideoStartsAThousandHoursAfterTheSoundInAsf", Asf, "late.wmv", {{'v', 0.0, 1000 * Hour}}},
    {"VideoStartsAThousandHoursAfterTheSoundInMatroska", Mkv, "late.mkv", {{'v', 0.0, 1000 * Hour}}, true},
    {"SoundStartsFiveHoursAfterTheVideoInMp4", Mp4, "late.mp4", {{'a', 0.0, 5 * Hour}}},
    {"EveryStreamJumpsHoursAheadMidwayInMatroska", Mkv, "midway.mkv", {{0, 2.0, 3 * Hour}}},
    {"VideoAloneJumpsHoursAheadMidwayInMp4", Mp4, "midway.mp4", {{'v', 2.0, 2 * Hour}}},
};

class TimestampJump : public ::testing::TestWithParam<JumpCase> {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }

    std::string MakeDamaged()
    {
        fixtures::ClipSpec clipSpec = GetParam().clipSpec();
        clipSpec.seconds = ClipSeconds;
        const std::string clean = fixtures::MakeClip(dir.str(), clipSpec);
        return fixtures::CopyWithJumps(clean, dir.file(GetParam().target), GetParam().jumps);
    }

    // Converts with the product's settings; answers the refusal text and keeps the last progress.
    std::string Convert(const std::string& in, const std::string& out, const std::string& extra = "")
    {
        TCustomFFmpeg job;
        test::PrepareJob(job, test::Words("-i " + in + " " + extra + " " + test::DefaultPreset() + " " + out));
        job.OnRunProgress = [this](TCustomFFmpeg&, int, int, int duration, float, float, int64_t, int) {
            progressMs.push_back(duration);
        };
        std::string refusal;
        try {
            job.Transcode();
        } catch (const FFmpegException& e) {
            refusal = e.what();
        }
        warnings = job.Warnings;
        totalMs = job.RecordingTimeMs;
        job.ReleaseJob();
        return refusal;
    }

    test::TempDir dir;
    std::vector<int> progressMs;
    std::vector<std::string> warnings;  // the format limits the job announced
    int totalMs = 0;
};

TEST_P(TimestampJump, FlvKeepsTheRealLengthAndNeverWraps)
{
    const std::string in = MakeDamaged();
    const std::string out = dir.file("out.flv");
    test::LogCapture log(llWarning);
    ASSERT_EQ(Convert(in, out), "");
    EXPECT_TRUE(log.Contains("the jump is taken as damage")) << in;

    const test::FlvFile flv = test::ParseFlvFile(out);
    ASSERT_TRUE(flv.ok()) << flv.errorText();  // a wrapped time goes back
    EXPECT_GT(flv.video.count, 80);
    EXPECT_LT(flv.video.lastMs, (ClipSeconds + 1) * 1000);
    EXPECT_NEAR(flv.audioDurationMs(), ClipSeconds * 1000, 300);
    EXPECT_NEAR(flv.durationMs(), ClipSeconds * 1000, 500);
    const auto declared = flv.metaData.number("duration");
    ASSERT_TRUE(declared.has_value());
    EXPECT_NEAR(*declared, ClipSeconds, 1.0);
    ASSERT_FALSE(progressMs.empty());
    EXPECT_LE(progressMs.back(), (ClipSeconds + 1) * 1000);
}

TEST_P(TimestampJump, SwfKeepsTheRealLengthWithoutRunawayPictures)
{
    const std::string in = MakeDamaged();
    const std::string out = dir.file("out.swf");
    test::LogCapture log(llWarning);
    ASSERT_EQ(Convert(in, out), "");
    EXPECT_TRUE(log.Contains("the jump is taken as damage")) << in;
    EXPECT_FALSE(log.Contains("a picture is repeated for at most"));
    if (GetParam().lengthKnown) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        EXPECT_NEAR(totalMs, ClipSeconds * 1000, 500);
    }

    const test::SwfFile swf = test::ParseSwfFile(out);
    ASSERT_TRUE(swf.ok()) << swf.errorText();
    EXPECT_NEAR(swf.durationMs(), ClipSeconds * 1000, 500);
    EXPECT_NEAR(swf.audioDurationMs(), ClipSeconds * 1000, 300);
    EXPECT_LT(swf.fileSize, 1u << 20);
    ASSERT_FALSE(progressMs.empty());
    EXPECT_LE(progressMs.back(), (ClipSeconds + 1) * 1000);
}

INSTANTIATE_TEST_SUITE_P(DamagedFiles, TimestampJump, ::testing::ValuesIn(JumpCases),
                         [](const auto& info) { return std::string(info.param.name); });

class KeptTimestamps : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
    test::TempDir dir;
};

// With "copyts" the times are taken as they stand: the SWF then repeats the first picture for the
// longest hold only, and the FLV leaves out what its clock cannot hold instead of wrapping.
TEST_F(KeptTimestamps, AnHoursLongGapCostsABoundedNumberOfPicturesAndNoWrappedTime)
{
    fixtures::ClipSpec clipSpec = fixtures::AsfClip();
    clipSpec.seconds = ClipSeconds;
    const std::string clean = fixtures::MakeClip(dir.str(), clipSpec);
    const std::string in = fixtures::CopyWithJumps(clean, dir.file("late.wmv"), {{'v', 0.0, 1000 * Hour}});

    const std::string swfOut = dir.file("kept.swf");
    {
        test::LogCapture log(llWarning);
        TCustomFFmpeg job;
        ASSERT_EQ(test::ConvertWords(job, "-copyts -i " + in + " " + test::DefaultPreset() + " -an " + swfOut), "");
        EXPECT_EQ(log.Count("a picture is repeated for at most 60 s"), 1);
    }
    const test::SwfFile swf = test::ParseSwfFile(swfOut);
    ASSERT_TRUE(swf.ok()) << swf.errorText();
    EXPECT_GE(swf.durationMs(), 60000);
    EXPECT_LE(swf.durationMs(), (60 + ClipSeconds + 1) * 1000);
    EXPECT_EQ(swf.videoFrames, swf.showFrames);
    EXPECT_LT(swf.fileSize, 4u << 20);

    const std::string flvOut = dir.file("kept.flv");
    {
        test::LogCapture log(llWarning);
        TCustomFFmpeg job;
        ASSERT_EQ(test::ConvertWords(job, "-copyts -i " + in + " " + test::DefaultPreset() + " " + flvOut), "");
        EXPECT_TRUE(log.Contains("an FLV cannot hold a time past 596:31:23"));
    }
    const test::FlvFile flv = test::ParseFlvFile(flvOut);
    ASSERT_TRUE(flv.ok()) << flv.errorText();
    for (const test::FlvTag& tag : flv.tags) EXPECT_LT(tag.timestampMs, (ClipSeconds + 1) * 1000);
    EXPECT_NEAR(flv.audioDurationMs(), ClipSeconds * 1000, 300);
}

// A still picture held for 20 s while the sound goes on is the file's own time, not damage: the
// FLV keeps the picture's time and the SWF repeats it with the sound beside it.
TEST_F(KeptTimestamps, AStillPictureWhileTheSoundGoesOnIsNotAJump)
{
    fixtures::ClipSpec clipSpec = Mkv();
    clipSpec.seconds = 2;
    clipSpec.audioSeconds = 24;
    const std::string clean = fixtures::MakeClip(dir.str(), clipSpec);
    // The last picture moves to 22 s: a 20-s hold in the middle of 24 s of sound.
    const std::string in = fixtures::CopyWithJumps(clean, dir.file("still.mkv"), {{'v', 1.95, 20.0}});
    for (const char* ext : {"flv", "swf"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file(std::string("still.") + ext);
        test::LogCapture log(llWarning);
        TCustomFFmpeg job;
        ASSERT_EQ(test::ConvertWords(job, "-i " + in + " " + test::DefaultPreset() + " " + out), "");
        EXPECT_FALSE(log.Contains("the jump is taken as damage"));
        EXPECT_FALSE(log.Contains("a picture is repeated for at most"));
        if (std::string(ext) == "flv") {
            const test::FlvFile flv = test::ParseFlvFile(out);
            ASSERT_TRUE(flv.ok()) << flv.errorText();
            EXPECT_NEAR(flv.video.lastMs, 22000, 200);
            EXPECT_NEAR(flv.audioDurationMs(), 24000, 300);
        } else {
            const test::SwfFile swf = test::ParseSwfFile(out);
            ASSERT_TRUE(swf.ok()) << swf.errorText();
            EXPECT_NEAR(swf.durationMs(), 24000, 300);
            EXPECT_NEAR(swf.audioDurationMs(), 24000, 300);
        }
    }
}

}  // namespace
}  // namespace quorlane
