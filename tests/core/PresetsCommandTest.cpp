/*
 * Runs the built command-line tool's presets command through a shell and checks its text and exit
 * status. The live file's presets are printed in file order, each followed by every key, with
 * defaults filled in for the keys a section lacks. Without --dir the shipped files for the chosen
 * format are read. Usage errors exit with 2, while a value that is not a number, or a missing
 * file, exits with 1.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"

namespace quorlane::core {
namespace {

// QUORLANE_CLI holds the tool's path. The whole line goes through a shell, so redirections such as
// "2>&1" in the arguments take effect.
test::CommandResult Cli(const std::string& args) { return test::RunCommand(std::string(QUORLANE_CLI) + " " + args); }

TEST(PresetsCommand, ListsTheLivePresetsInFileOrder)
{
    test::TempDir dir;
    // Zeta comes before Alpha in the file, and the expected output keeps that order rather than
    // sorting. Each preset is separated from the next by a blank line.
    std::ofstream(dir.file("SWFProfile.ini"), std::ios::binary)
        << "[Zeta]\r\nWidth=176\r\nHeight=144\r\nChannels=Stereo\r\n\r\n[Alpha]\r\nFrame Rate=15fps\r\n";
    test::CommandResult r = Cli("presets --dir " + dir.str() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Zeta\n  Width: 176\n  Height: 144\n  Video Bitrate: 400000\n  Frame Rate: 25fps\n"
              "  Audio Bitrate: 64kbps\n  Sample Rate: 22050HZ\n  Channels: Stereo\n"
              "\nAlpha\n  Width: 320\n  Height: 240\n  Video Bitrate: 400000\n  Frame Rate: 15fps\n"
              "  Audio Bitrate: 64kbps\n  Sample Rate: 22050HZ\n  Channels: Mono\n");
}

// The format name is matched without case (SWF, flv, WEBM). MP4 presets add Rate Control and
// Quality keys and may hold "source" values. An unknown format exits with 2 and names the allowed
// ones.
TEST(PresetsCommand, FormatsOfTheShippedFiles)
{
    const struct {
        const char* args;
        int status;
        const char* expected;  // text the output must hold
    } cases[] = {
        {"presets", 0, "Web 320x240\n  Width: 320\n  Height: 240\n"},
        {"presets --format SWF", 0, "Wide 640x360 (16:9)\n  Width: 640\n  Height: 360\n"},
        {"presets --format flv", 0, "Mobile 176x144\n"},
        {"presets --format mp4", 0,
         "Web 720p\n  Width: 1280\n  Height: 720\n  Video Bitrate: 2500000\n  Frame Rate: source\n"
         "  Audio Bitrate: 128kbps\n  Sample Rate: 48000HZ\n  Channels: Stereo\n  Rate Control: Quality\n"
         "  Quality: 23\n\nWeb 1080p\n"},
        {"presets --format WEBM", 0, "Same as source\n  Width: source\n  Height: source\n"},
        {"presets --format ogg", 2, "--format takes SWF, FLV, MP4, WebM, not 'ogg'"},
        {"presets --bogus", 2, "unexpected argument"},
    };
    for (const auto& c : cases) {
        test::CommandResult r = Cli(std::string(c.args) + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(PresetsCommand, BadValueOrMissingFileFails)
{
    test::TempDir dir;
    std::ofstream(dir.file("FLVProfile.ini")) << "[Good]\nWidth=320\n[Broken]\nWidth=12.5\n";
    // The redirection order sends stderr to the captured pipe first and then stdout to /dev/null,
    // so r.out holds only the error text. That text must name "Broken" and "Width" but not the
    // good section.
    test::CommandResult r = Cli("presets --format FLV --dir " + dir.str() + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"Broken\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"Width\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"Good\""), std::string::npos) << r.out;

    // The folder holds no SWFProfile.ini, so this run must fail with 1.
    r = Cli("presets --format SWF --dir " + dir.str() + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("No supporting files found."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quorlane::core
