// Decoding on spare cores: a run whose decoders use several frame threads writes the same bytes
// as a run with one, and the component grants the spare cores only to tasks that run alone.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "DecoderThreads.h"
#include "FFmpeg.h"
#include "Fixtures.h"
#include "RunTestSupport.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ThreadsCase {
    const char* name;
    fixtures::ClipSpec clip;
    const char* options;  // before the output name
    const char* output;
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name << " {" << c.options << "} -> " << c.output; }

ThreadsCase H264ToFlv()
{
    fixtures::ClipSpec clip = fixtures::Mp4Clip();  // libx264 with B-frames
    clip.width = 320;
    clip.height = 240;
    clip.seconds = 2.0;
    return {"H264ToFlv", clip, "", "out.flv"};
}

ThreadsCase Mpeg4ToSwf()
{
    fixtures::ClipSpec clip = fixtures::AviClip();
    clip.seconds = 2.0;
    return {"Mpeg4ToSwf", clip, "", "out.swf"};
}

ThreadsCase H264Resized()
{
    ThreadsCase c = H264ToFlv();
    c.name = "H264Resized";
    c.options = "-s 160x120 -r 15";
    return c;
}

class DecoderThreadsTest : public ::testing::TestWithParam<ThreadsCase> {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
    test::TempDir dir;

    std::string Convert(const std::string& input, int decoderThreads, const std::string& name)
    {
        const ThreadsCase& c = GetParam();
        const std::string out = dir.str() + name + "-" + c.output;
        TCustomFFmpeg job;
        job.DecoderThreads = decoderThreads;
        const std::string words =
            "-i " + input + " " + test::DefaultPreset() + " " + c.options + " " + out;
        EXPECT_EQ(test::ConvertWords(job, words), "") << decoderThreads << " decoder threads";
        EXPECT_EQ(job.DecoderThreads, decoderThreads) << "the job's reset keeps the granted threads";
        return ReadFile(out);
    }
};

TEST_P(DecoderThreadsTest, SeveralDecoderThreadsWriteTheSameBytes)
{
    const std::string input = fixtures::MakeClip(dir.str(), GetParam().clip);
    const std::string single = Convert(input, 1, "single");
    ASSERT_GT(single.size(), 1000u);
    for (int threads : {2, 4}) {
        const std::string several = Convert(input, threads, "threads" + std::to_string(threads));
        EXPECT_EQ(several.size(), single.size()) << threads << " decoder threads";
        EXPECT_TRUE(several == single) << threads << " decoder threads change the output";
    }
    // The pictures are all there (frame threads hold some back until the end of the input).
    EXPECT_EQ(test::DecodeOutput(dir.str() + "/threads4-" + GetParam().output).videoFrames,
              test::DecodeOutput(dir.str() + "/single-" + GetParam().output).videoFrames);
}

INSTANTIATE_TEST_SUITE_P(Clips, DecoderThreadsTest, ::testing::Values(H264ToFlv(), Mpeg4ToSwf(), H264Resized()),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) { return std::string(info.param.name); });

// Each task of a batch gets the cores the others leave: cores / tasks running at once.
TEST(SpareDecoderThreads, CoresAreSharedByTheTasksRunningAtOnce)
{
    struct Case {
        int tasks, cores, expected;
    } cases[] = {{1, 2, 2}, {2, 2, 1}, {4, 2, 1}, {1, 8, 8}, {3, 8, 2}, {0, 4, 4}, {1, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(SpareDecoderThreads(c.tasks, c.cores), c.expected) << c.tasks << " tasks on " << c.cores << " cores";
    EXPECT_GE(AvailableCores(), 1);
}

}  // namespace
}  // namespace quorlane
