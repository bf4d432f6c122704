// What quorlane-cli says and leaves behind when a run cannot finish: every reason once, the
// system's reason for a file that cannot be created, and no partial or stub output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Ctrl-C, SIGTERM (timeout, systemd, schedulers) and SIGHUP (a closed terminal) stop the job's
// run, remove its output and exit with the signal's status.
TEST_F(CliMessages, StopSignalsEndAJobAndRemoveItsPartialOutput)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 20;
    const std::string in = fixtures::MakeClip(dir.str(), clipSpec);
    struct Case {
        const char* signal;
        const char* status;
    };
    for (const Case& c : {Case{"INT", "status=130"}, Case{"TERM", "status=143"}, Case{"HUP", "status=129"}}) {
        SCOPED_TRACE(c.signal);
        const std::string out = dir.file(std::string("partial-") + c.signal + ".flv");
        const std::string log = dir.file(std::string("job-") + c.signal + ".log");
        // Read at the input's own pace the run lasts 20 s: the signal comes after its first report.
        const auto r = test::RunCommand(std::string(QUORLANE_CLI) + " job -re -i " + in + " " +
                                        test::DefaultPreset() + " " + out + " >/dev/null 2>" + log +
                                        " & pid=$!; for i in $(seq 100); do grep -q frame= " + log +
                                        " && break; sleep 0.1; done; kill -" + c.signal + " $pid; wait $pid; echo status=$?");
        EXPECT_NE(r.out.find(c.status), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Every command says how it is used with --help, and takes "--" as the end of its options, so a
// file named like an option is a file.
TEST_F(CliMessages, EveryCommandHasHelpAndAnEndOfOptions)
{
    std::vector<std::string> commands = {"libs", "list", "convert", "job", "probe", "presets", "serve"};
#ifdef QUORLANE_HAS_PLAYER
    commands.push_back("play");
#endif
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const auto help = test::RunCommand(std::string(QUORLANE_CLI) + " " + command + " --help 2>/dev/null");
        EXPECT_EQ(help.status, 0) << help.out;
        EXPECT_EQ(help.out.rfind("Usage: quorlane-cli " + command, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--"), std::string::npos) << help.out;
    }
    fs::copy_file(fixtures::MakeClip(dir.str(), fixtures::AviClip()), dir.file("--x.avi"));
    struct Case {
        std::string args;
        std::string says;  // on stdout
    };
    const Case cases[] = {
        {"probe -- --x.avi", "File: --x.avi\n"},
        {"list -- --x.avi", "--x.avi\t"},
        {"convert --no-page -- --x.avi", "--x.avi -> ./--x.swf: done"},
        {"job -i --x.avi " + test::DefaultPreset() + " -- -y.flv", ""},
        {"libs --", "ok\n"},
        {"presets --", "Web 320x240"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = test::RunCommand("cd " + dir.str() + " && " + std::string(QUORLANE_CLI) + " " + c.args + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    EXPECT_GT(fs::file_size(dir.file("-y.flv")), 1000u);
}

// The job ignores option names it does not know, as designed; the command line warns of them.
TEST_F(CliMessages, JobWarnsOfAnOptionItDoesNotKnow)
{
    const std::string in = fixtures::MakeClip(dir.str(), fixtures::AviClip());
    const auto r = Cli("job -i " + in + " -bogusopt 1 -g 12 " + test::DefaultPreset() + " out.flv");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Count(r.out, "-bogusopt: no option of that name; it is ignored"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "no option of that name"), 1u) << r.out;  // -g is the library's
}

// The README's two-pass commands, as printed there, convert ordinary 640x480 and 720p inputs.
TEST_F(CliMessages, TheReadmeTwoPassExampleConverts)
{
    std::ifstream readme(std::string(QUORLANE_SOURCE_DIR) + "README.md");
    std::vector<std::string> commands;
    std::string command;
    for (std::string line; std::getline(readme, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        if (command.empty() && line.compare(start, 17, "quorlane-cli job ") != 0) continue;
        command += line.substr(start);
        if (command.back() == '\\') {  // continued on the next line
            command.back() = ' ';
            continue;
        }
        if (command.find(" -pass ") != std::string::npos) commands.push_back(command);
        command.clear();
    }
    ASSERT_EQ(commands.size(), 2u) << "the README's two-pass example";
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1280, 720}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();
        clipSpec.width = width;
        clipSpec.height = height;
        clipSpec.name = "IN.mp4";
        fixtures::MakeClip(dir.str(), clipSpec);
        for (std::string c : commands) {
            c.replace(c.find("/tmp/stats"), 10, "stats");
            const auto r = Cli(c.substr(std::string("quorlane-cli ").size()));
            EXPECT_EQ(r.status, 0) << c << "\n" << r.out;
        }
        EXPECT_GT(test::DecodeOutput(dir.file("OUT.flv")).videoFrames, 20);
        fs::remove(dir.file("OUT.flv"));
    }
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
