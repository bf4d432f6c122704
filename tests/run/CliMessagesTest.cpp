// What quorlane-cli says and leaves behind when a run cannot finish: every reason once, the
// system's reason for a file that cannot be created, and no partial or stub output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Fixtures.h"
#include "RunTestSupport.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class CliMessages : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }

    test::CommandResult Cli(const std::string& args)
    {
        return test::RunCommand("cd " + dir.str() + " && " + std::string(QUORLANE_CLI) + " " + args + " 2>&1");
    }

    test::TempDir dir;
};

TEST_F(CliMessages, JobFailuresSayWhyOnceAndLeaveNoFile)
{
    const std::string in = fs::path(fixtures::MakeClip(dir.str(), fixtures::AviClip())).filename().string();
    fs::create_directory(dir.path() / "folder.avi");
    struct Case {
        const char* name;
        std::string args;
        std::string reason;  // said exactly once
        std::string output;  // must not exist afterwards
    };
    const Case cases[] = {
        {"missing folder", "job -i " + in + " " + test::DefaultPreset() + " nodir/x.flv",
         "Could not open 'nodir/x.flv': the folder 'nodir' does not exist", "nodir/x.flv"},
        {"folder as input", "job -i folder.avi " + test::DefaultPreset() + " y.flv", "folder.avi: is a folder, not a file",
         "y.flv"},
        // SWF takes no PCM: the muxer refuses it when the header is written.
        {"header refused", "job -i " + in + " -vcodec flv -acodec pcm_s16le stub.swf",
         "Could not write header for output file #0 (incorrect codec parameters ?)", "stub.swf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Cli(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(Count(r.out, c.reason), 1u) << r.out;
        EXPECT_FALSE(fs::exists(dir.path() / c.output));
    }
}

TEST_F(CliMessages, InterruptedJobRemovesItsPartialOutput)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 20;
    const std::string in = fixtures::MakeClip(dir.str(), clipSpec);
    const std::string out = dir.file("partial.flv");
    // Read at the input's own pace, the run lasts 20 s: the interrupt comes once the file has its
    // header, in the middle of the run.
    const auto r = test::RunCommand(std::string(QUORLANE_CLI) + " job -re -i " + in + " " + test::DefaultPreset() +
                                    " " + out + " >/dev/null 2>&1 & pid=$!; for i in $(seq 100); do [ -s " + out +
                                    " ] && break; sleep 0.1; done; sleep 1; kill -INT $pid; wait $pid; echo status=$?");
    EXPECT_NE(r.out.find("status=130"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliMessages, ConvertNamesAFailedFileOnce)
{
    std::ofstream(dir.file("zero.mp4")).flush();
    const auto r = Cli("convert --out " + dir.str() + " zero.mp4");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Unknown format"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.out, "zero.mp4: zero.mp4"), 0u) << r.out;
    EXPECT_EQ(Count(r.out, dir.str() + "zero.mp4: "), 0u) << r.out;
}

}  // namespace
}  // namespace quorlane
