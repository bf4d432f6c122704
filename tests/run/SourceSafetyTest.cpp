// An output that is one of the inputs is refused before any byte is written, whatever the name's
// spelling: through the command line, the job itself and the "unicode:" form of a name.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FFmpeg.h"
#include "Fixtures.h"
#include "MyUtils.h"
#include "RunTestSupport.h"
#include "TestSupport.h"
#include "UnicodeProtocol.h"

namespace quorlane {
namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SourceSafety : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
    test::TempDir dir;
};

// Every spelling of the input's own file: the name itself, a longer path to it, a symbolic link
// and a hard link. The run must refuse with a text naming the clash, and the source stays as it was.
TEST_F(SourceSafety, CommandLineRefusesEverySpellingOfTheInput)
{
    fixtures::ClipSpec clipSpec = fixtures::FlvClip();
    clipSpec.name = "x.flv";
    const std::string in = fixtures::MakeClip(dir.str(), clipSpec);
    const std::string before = Contents(in);
    ASSERT_FALSE(before.empty());
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink(in, dir.path() / "link.flv");
    fs::create_hard_link(in, dir.path() / "hard.flv");
    struct Case {
        const char* name;
        std::string output;
    };
    const Case cases[] = {
        {"same name", in},
        {"dot segments", dir.str() + "sub/../x.flv"},
        {"symbolic link", dir.file("link.flv")},
        {"hard link", dir.file("hard.flv")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = test::RunCommand("cd " + dir.str() + " && " + std::string(QUORLANE_CLI) + " job -i x.flv " +
                                        test::DefaultPreset() + " " + c.output + " 2>&1");
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("is the input file"), std::string::npos) << r.out;
        EXPECT_TRUE(Contents(in) == before) << "the input file changed";
    }
}

// The job (as the component drives it) refuses before it opens the file for writing. Under the
// "C" locale the non-ASCII name becomes the "unicode:utf8:" form, which reaches the same file.
TEST_F(SourceSafety, JobRefusesTheInputAsOutputInBothNameForms)
{
    const std::string in = fixtures::MakeClip(dir.str(), fixtures::NonAsciiNameClip());
    const std::string before = Contents(in);
    const std::wstring wide = Utf8ToWide(in);
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        TCustomFFmpeg job;
        job.Reset();
        ASSERT_TRUE(job.OpenInput(wide));
        const std::string previous = std::setlocale(LC_CTYPE, nullptr);
        std::setlocale(LC_CTYPE, locale);
        EXPECT_EQ(IsUnicodeLibraryName(ToLibraryName(wide)), std::string(locale) == "C");
        const int opened = job.OpenOutput(wide, false);
        std::setlocale(LC_CTYPE, previous.c_str());
        EXPECT_LT(opened, 0);
        EXPECT_NE(job.ErrorText.find("is the input file"), std::string::npos) << job.ErrorText;
        EXPECT_EQ(job.output_count, 0);
        EXPECT_TRUE(Contents(in) == before) << "the input file changed";
        job.ReleaseJob();
    }
}

// A different file is still written, also when it already exists: the check compares files,
// not folders or names.
TEST_F(SourceSafety, AnotherFileInTheSameFolderIsWritten)
{
    const std::string in = fixtures::MakeClip(dir.str(), fixtures::AviClip());
    const std::string out = dir.file("clip.flv");
    std::ofstream(out) << "old";
    TCustomFFmpeg job;
    EXPECT_EQ(test::ConvertWords(job, "-i " + in + " " + test::DefaultPreset() + " " + out), "");
    EXPECT_GT(fs::file_size(out), 1000u);
}

}  // namespace
}  // namespace quorlane
