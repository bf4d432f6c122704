// quorlane-cli play, run headless: SDL's dummy video driver and the disk audio driver, whose file
// holds exactly the samples the player gave the device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "MarkedClip.h"
#include "TestSupport.h"

namespace quorlane::test {
namespace {

// One run's outcome: the exit status, stdout split into lines, stderr, and the position and state
// reports pulled from stdout in printed order.
struct PlayRun {
    int status = -1;
    std::vector<std::string> lines;  // stdout
    std::string errors;              // stderr
    std::vector<double> positions;
    std::vector<std::string> states;
    // 16-bit samples in host byte order from the disk audio driver's file; with two channels the
    // frame count is half the size.
    std::vector<int16_t> sound;  // what the device took, interleaved
};

// Wraps s in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened reads as an empty string, so a run that made no device file has no
// sound.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PlayRun Play(const TempDir& dir, const std::string& args)
{
    const std::string sound = dir.file("device.raw"), errors = dir.file("stderr.txt");
    // Removed first so that a run which never opens the audio device leaves no samples from an
    // earlier run in this directory.
    std::remove(sound.c_str());
    // The outer timeout only keeps a hung player from hanging the suite.
    const CommandResult r = RunCommand("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quote(sound) +
                                       " timeout -s KILL 300 " QUORLANE_CLI " play " + args + " 2>" + Quote(errors));
    PlayRun run;
    run.status = r.status;
    run.errors = ReadFile(errors);
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
        run.lines.push_back(line);
        // Report lines are found by prefix at position 0. The text after "position " (9
        // characters) is parsed as seconds, and the text after "state " (6 characters) is kept as
        // the state's name.
        if (line.rfind("position ", 0) == 0) run.positions.push_back(std::stod(line.substr(9)));
        if (line.rfind("state ", 0) == 0) run.states.push_back(line.substr(6));
    }
    const std::string raw = ReadFile(sound);
    // Two bytes per sample; an odd trailing byte is dropped.
    run.sound.resize(raw.size() / 2);
    if (!run.sound.empty()) std::memcpy(run.sound.data(), raw.data(), run.sound.size() * 2);
    return run;
}

// Builds the failure message from the status, every stdout line, the sample frames where clicks
// start with the total frame count, and stderr.
std::string Describe(const PlayRun& run)
{
    std::string s = "exit " + std::to_string(run.status) + "\nstdout:\n";
    for (const std::string& l : run.lines) s += "  " + l + "\n";
    s += "clicks at samples:";
    for (int64_t c : fixtures::ClickStarts(run.sound.data(), static_cast<int64_t>(run.sound.size() / 2), 2))
        s += " " + std::to_string(c);
    return s + " of " + std::to_string(run.sound.size() / 2) + "\nstderr:\n" + run.errors;
}

// The file's duration as the probe reads it, in seconds.
double ProbedDuration(const std::string& file)
{
    const CommandResult r = RunCommand(QUORLANE_CLI " probe " + Quote(file));
    const size_t at = r.out.find("\nDuration: ");
    // The probe's Duration value is read as microseconds, so "Duration: 3000000" gives 3.0.
    // Without such a line the result is -1, which fails every tolerance check.
    return at == std::string::npos ? -1 : std::stod(r.out.substr(at + 11)) / 1e6;
}

// A parameter's name in failure messages, not its bytes.
template <typename Case>
void PrintCase(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The clips are made once per test suite in one temporary directory. The parameterised fixtures
// below inherit SetUpTestSuite, so each of their suites makes its own clips in a new directory and
// replaces these statics.
class PlayCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        fixtures::MarkedClipSpec clipSpec;
        clipSpec.seconds = 10;
        clipSpec.channels = 2;
        clipSpec.sampleRate = 44100;
        // The first clip keeps the spec's default name. The second changes only name and length,
        // so both are stereo at 44100 Hz.
        tenSeconds_ = fixtures::MakeMarkedClip(dir_->str(), clipSpec);
        clipSpec.name = "short.mp4";
        clipSpec.seconds = 3;
        threeSeconds_ = fixtures::MakeMarkedClip(dir_->str(), clipSpec);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static std::string tenSeconds_;
    static std::string threeSeconds_;
};
TempDir* PlayCommand::dir_ = nullptr;
std::string PlayCommand::tenSeconds_;
std::string PlayCommand::threeSeconds_;

TEST_F(PlayCommand, SeekAndForPlayThatPartOfTheFile)
{
    TempDir work;
    // Seeks 5 s into the ten-second clip and plays 2 s of it.
    const PlayRun run = Play(work, Quote(tenSeconds_) + " --seek 5 --for 2");
    ASSERT_EQ(run.status, 0) << Describe(run);
    // At least ten position reports over two seconds; the first must lie within 0.3 s of 5 and the
    // last within 0.3 s of 7.
    ASSERT_GE(run.positions.size(), 10u) << Describe(run);
    EXPECT_NEAR(run.positions.front(), 5.0, 0.3) << Describe(run);
    EXPECT_NEAR(run.positions.back(), 7.0, 0.3) << Describe(run);
    // Positions must rise strictly, so a repeated or backward report fails.
    for (size_t i = 1; i < run.positions.size(); ++i)
        EXPECT_GT(run.positions[i], run.positions[i - 1]) << "position " << i << "\n" << Describe(run);
    ASSERT_FALSE(run.states.empty());
    EXPECT_EQ(run.states.front(), "Play");
    // Either End or Ready is accepted as the final state here, while the full-length run below
    // requires End then Ready.
    EXPECT_TRUE(run.states.back() == "End" || run.states.back() == "Ready") << Describe(run);
    EXPECT_EQ(run.lines.back().rfind("state ", 0), 0u) << "the last line is a state\n" << Describe(run);
    // The sound played is the part asked for: two seconds of it, a click at each second.
    const std::vector<int64_t> clicks = fixtures::ClickStarts(run.sound.data(), static_cast<int64_t>(run.sound.size() / 2), 2);
    // Two seconds of a clip that clicks once a second hold two click starts, or three when clicks
    // fall on both edges; any other count means another part played.
    EXPECT_GE(clicks.size(), 2u) << Describe(run);
    EXPECT_LE(clicks.size(), 3u) << Describe(run);
}

TEST_F(PlayCommand, PlaysToTheEndAndReportsTheDuration)
{
    TempDir work;
    const PlayRun run = Play(work, Quote(threeSeconds_));
    ASSERT_EQ(run.status, 0) << Describe(run);
    ASSERT_FALSE(run.positions.empty()) << Describe(run);
    // The sound runs a little past the pictures; the last report is the file's whole duration.
    const double duration = ProbedDuration(threeSeconds_);
    ASSERT_NEAR(duration, 3.0, 0.1);
    // The last position must match the probed duration within 0.6 ms.
    EXPECT_NEAR(run.positions.back(), duration, 0.0006) << Describe(run);
    // Positions never go back (there is no seek here).
    for (size_t i = 1; i < run.positions.size(); ++i)
        EXPECT_GE(run.positions[i], run.positions[i - 1]) << "position " << i << "\n" << Describe(run);
    ASSERT_GE(run.states.size(), 3u) << Describe(run);
    EXPECT_EQ(run.states.front(), "Play");
    // The run's last two states must be End then Ready.
    EXPECT_EQ(run.states[run.states.size() - 2], "End") << Describe(run);
    EXPECT_EQ(run.states.back(), "Ready") << Describe(run);
    // Each second's click reaches the device one second after the one before.
    const std::vector<int64_t> clicks = fixtures::ClickStarts(run.sound.data(), static_cast<int64_t>(run.sound.size() / 2), 2);
    ASSERT_EQ(clicks.size(), 3u) << Describe(run);
    // Click starts are in sample frames: one second at 44100 Hz is 44100 frames, allowed 44 either
    // way, about 1 ms.
    for (size_t i = 1; i < clicks.size(); ++i) EXPECT_NEAR(clicks[i] - clicks[i - 1], 44100, 44) << "click " << i;
}

// The expected status is 128 plus the signal's number: INT is 2, TERM 15 and HUP 1, giving 130,
// 143 and 129.
struct SignalCase {
    const char* name;
    const char* signal;
    int status;  // 128 + the signal's number
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// Derives from PlayCommand to use the ten-second clip, long enough for the signal to arrive before
// the end.
class PlaySignal : public PlayCommand, public ::testing::WithParamInterface<SignalCase> {};

// Ctrl-C, SIGTERM (a session ending, a service manager) and SIGHUP (the terminal closing) all
// stop the player the same way: its last state is printed and the status tells the signal.
TEST_P(PlaySignal, StopsThePlayerAndExitsWithTheSignalsStatus)
{
    TempDir work;
    // The shell starts the player in the background with stdout in this file. It polls the file
    // every 0.05 s, up to 1200 times (about 60 s), for a line starting with "position", then sends
    // the signal, waits, and echoes the player's exit status. If no position line ever shows, the
    // signal is still sent once polling ends.
    const std::string out = work.file("out.txt");
    // The signal once playing has begun (the first position line is there).
    const CommandResult r = RunCommand(
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " QUORLANE_CLI " play " + Quote(tenSeconds_) + " >" + Quote(out) +
        " 2>/dev/null & pid=$!; n=0; until grep -q '^position' " + Quote(out) +
        " || [ $n -ge 1200 ]; do sleep 0.05; n=$((n+1)); done; kill -" + GetParam().signal + " $pid; wait $pid; echo \"exit $?\"");
    const std::string lines = ReadFile(out);
    // The status is read from the shell's echo, not from RunCommand's own result.
    EXPECT_NE(r.out.find("exit " + std::to_string(GetParam().status)), std::string::npos) << r.out << lines;
    // A process killed by the signal would also give 128 + its number; only a stopped player
    // says Ready last.
    ASSERT_GE(lines.size(), std::strlen("state Ready\n")) << lines;
    // The output must end with exactly "state Ready" and a newline, and no End state may appear,
    // since the ten-second clip was stopped part way.
    EXPECT_EQ(lines.substr(lines.size() - std::strlen("state Ready\n")), "state Ready\n") << lines;
    EXPECT_EQ(lines.find("state End"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(Signals, PlaySignal,
                         ::testing::Values(SignalCase{"Interrupt", "INT", 130}, SignalCase{"Terminate", "TERM", 143},
                                           SignalCase{"HangUp", "HUP", 129}),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume option and the range the device's peak sample must fall in.
struct SoundCase {
    const char* name;
    const char* args;
    int lowestPeak;
    int highestPeak;
};

void PrintTo(const SoundCase& c, std::ostream* os) { PrintCase(c, os); }

class PlaySound : public PlayCommand, public ::testing::WithParamInterface<SoundCase> {};

// The clip's clicks peak at 0.8 of full scale (26214).
TEST_P(PlaySound, DeviceTakesTheSamplesAtTheAskedLevel)
{
    TempDir work;
    const PlayRun run = Play(work, Quote(threeSeconds_) + " " + GetParam().args);
    ASSERT_EQ(run.status, 0) << Describe(run);
    // More than 44100 stereo frames, that is more than a second, must reach the device before the
    // peak is judged.
    ASSERT_GT(run.sound.size(), 44100u * 2) << "the device took less than a second of sound\n" << Describe(run);
    const int peak = fixtures::PeakLevel(run.sound.data(), static_cast<int64_t>(run.sound.size() / 2), 2);
    EXPECT_GE(peak, GetParam().lowestPeak);
    EXPECT_LE(peak, GetParam().highestPeak);
}

// The top volume is 128, so --volume 64 halves the 26214 peak to about 13107; volume 0 and --mute
// must both leave every sample at zero.
INSTANTIATE_TEST_SUITE_P(Levels, PlaySound,
                         ::testing::Values(SoundCase{"FullVolume", "", 24000, 28500},
                                           SoundCase{"HalfVolume", "--volume 64", 12000, 14300},
                                           SoundCase{"Silent", "--volume 0", 0, 0},
                                           SoundCase{"Muted", "--mute", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadFileCase {
    const char* name;
    int kind;             // a fixtures::Broken, or -1 for a file that does not exist
    const char* message;  // the player's reason names the file
};

void PrintTo(const BadFileCase& c, std::ostream* os) { PrintCase(c, os); }

class PlayBadFile : public PlayCommand, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(PlayBadFile, SaysWhyAndExitsOne)
{
    TempDir work;
    // A negative kind names a file that is never created; other kinds are made by
    // fixtures::MakeBroken in the run's directory.
    const std::string file = GetParam().kind < 0 ? work.file("missing.mp4")
                                                 : fixtures::MakeBroken(work.str(), static_cast<fixtures::Broken>(GetParam().kind));
    const PlayRun run = Play(work, Quote(file));
    // An unplayable file exits 1, with its reason on stderr and no position or state report.
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << Describe(run);
    EXPECT_TRUE(run.positions.empty()) << Describe(run);
    EXPECT_TRUE(run.states.empty()) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayBadFile,
                         ::testing::Values(BadFileCase{"Missing", -1, "missing.mp4: "},
                                           BadFileCase{"Empty", static_cast<int>(fixtures::Broken::Empty), "empty.avi: "},
                                           BadFileCase{"RandomBytes", static_cast<int>(fixtures::Broken::RandomBytes), "noise.avi: "},
                                           BadFileCase{"TextAsMkv", static_cast<int>(fixtures::Broken::TextAsMkv), "notes.mkv: "}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
    const char* name;
    const char* args;
    const char* message;  // part of the error line
};

void PrintTo(const UsageCase& c, std::ostream* os) { PrintCase(c, os); }

// Not derived from PlayCommand, so no clips are made; each case's error must come from the
// arguments alone.
class PlayUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(PlayUsage, ExitsTwoWithTheReason)
{
    TempDir work;
    const PlayRun run = Play(work, GetParam().args);
    // Usage errors exit 2, unlike the 1 of an unplayable file; they put the usage line on stderr
    // and nothing on stdout.
    EXPECT_EQ(run.status, 2) << Describe(run);
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << Describe(run);
    EXPECT_NE(run.errors.find("Usage: quorlane-cli play FILE"), std::string::npos) << Describe(run);
    EXPECT_TRUE(run.lines.empty()) << Describe(run);
}

// SeekNegative and VolumeBelow pass -1 as the option's value, so the parser must read it as a
// value rather than as an option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PlayUsage,
    ::testing::Values(UsageCase{"NoFile", "", "no file to play"},
                      UsageCase{"TwoFiles", "a.mp4 b.mp4", "one file at a time"},
                      UsageCase{"UnknownOption", "a.mp4 --loop", "unknown option '--loop'"},
                      UsageCase{"SeekWithoutValue", "a.mp4 --seek", "--seek needs"},
                      UsageCase{"SeekNotANumber", "a.mp4 --seek 5s", "not '5s'"},
                      UsageCase{"SeekNegative", "a.mp4 --seek -1", "not '-1'"},
                      UsageCase{"ForZero", "a.mp4 --for 0", "not '0'"},
                      UsageCase{"VolumeAbove", "a.mp4 --volume 129", "0 to 128, not '129'"},
                      UsageCase{"VolumeBelow", "a.mp4 --volume -1", "0 to 128, not '-1'"},
                      UsageCase{"SizeWithoutHeight", "a.mp4 --size 640", "not '640'"},
                      UsageCase{"SizeZero", "a.mp4 --size 0x360", "not '0x360'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlane::test
