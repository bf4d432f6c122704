// Whole playbacks, headless: SDL's dummy video driver and its disk audio driver (the samples the
// device takes land in a file the tests read).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "FFPlay.h"
#include "FFmpegLoader.h"
#include "Fixtures.h"
#include "PlayContext.h"
#include "RotatedClip.h"
#include "LibraryTexts.h"
#include "MainThread.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Widens each byte of s to one wchar_t, one for one, so that the player's wide-string Open and
// LoadAVLib can take the narrow paths that the fixtures and helpers return.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Serves the main-thread queue (the player's events arrive through it) until done() holds; false
// when that takes longer than a generous bound (a hang, not a speed goal).
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds bound = 60s)
{
    // The deadline is checked only after a pump, so done() always gets at least one serving of the
    // queue before the call can report a timeout.
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        ProcessMainThreadCalls();
        if (Clock::now() > deadline) return false;
        // A short sleep between pumps keeps the loop from spinning on a core while the player's
        // threads work, yet still answers within a few milliseconds.
        std::this_thread::sleep_for(2ms);
    }
    // One more pump after done() holds, so calls queued together with the one that satisfied it
    // are also delivered before the caller looks at the reports.
    ProcessMainThreadCalls();
    return true;
}

// What the player reported, in order, as the main thread received it.
struct Reports {
    // Filled by the OnState handler that Attach installs; it runs from the main-thread queue,
    // which is why the vector is used without a lock.
    std::vector<TPlayState> states;
    // Every OnPosition value, in microseconds, in the order the main thread received them; tests
    // compare neighbours and the last entry against the duration.
    std::vector<int64_t> positions;
    std::mutex hookLock;
    std::vector<int64_t> hooked;  // APTS of every picture the hook saw

    // The handlers capture this, so the Reports must outlive the player's use of them; PlayerTest
    // declares reports_ before player_, so the player is destroyed first.
    void Attach(TFFPlayer& p)
    {
        p.OnState = [this](TCustomPlayer*, TPlayState s) { states.push_back(s); };
        p.OnPosition = [this](TCustomPlayer*, int64_t pts) { positions.push_back(pts); };
    }
    // Linear search: true if s was reported at any point, not only last.
    bool Has(TPlayState s) const { return std::find(states.begin(), states.end(), s) != states.end(); }
    // Copy of the states with every s removed, in order; tests use it with psEnd to compare exact
    // sequences regardless of whether an end arrived.
    std::vector<TPlayState> Without(TPlayState s) const
    {
        std::vector<TPlayState> out;
        for (TPlayState x : states)
            if (x != s) out.push_back(x);
        return out;
    }
};

// Each test gets a fresh temporary directory, its own disk-audio file and a player whose states
// and positions go to reports_.
class PlayerTest : public ::testing::Test {
protected:
    // Runs once per suite, before any player starts SDL: the dummy video driver and disk audio
    // driver make playback headless, and the libraries are loaded once for all tests.
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        fixtures::LoadLibraries();
    }

    void SetUp() override
    {
        // A per-test file, so DeviceSamples reads only the samples of this test's playback; the
        // variable must be set before Open starts the audio device.
        audioFile_ = dir_.file("device.raw");
        setenv("SDL_DISKAUDIOFILE", audioFile_.c_str(), 1);
        // LoadAVLib is called only when the libraries are not loaded yet; an ASSERT in SetUp stops
        // the test before its body and prints the player's error text.
        if (!player_.AVLibLoaded()) {
            ASSERT_TRUE(player_.LoadAVLib(Wide(test::DllDir()))) << player_.LastErrMsg();
        }
        // Attached before any test body runs; tests that assign OnState or OnPosition themselves
        // replace these handlers.
        reports_.Attach(player_);
    }

    // Runs after every test body, including one ended early by an ASSERT, so no playback survives
    // into the destruction of the members.
    void TearDown() override { player_.Stop(true); }

    // Builds the clip described by clipSpec inside the test's temporary directory and returns its
    // path.
    std::string Clip(fixtures::ClipSpec clipSpec) { return fixtures::MakeClip(dir_.str(), clipSpec); }

    // True once psEnd has been reported; false when the bound passes first, which the callers
    // treat as a hang.
    bool PlayToEnd(std::chrono::seconds bound = 60s)
    {
        return PumpUntil([&] { return reports_.Has(psEnd); }, bound);
    }

    // The device's samples (s16, interleaved) written so far.
    std::vector<int16_t> DeviceSamples() const
    {
        // A file that does not exist gives a stream with nothing to read, and so an empty vector.
        std::ifstream in(audioFile_, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from parsing as a function
        // declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Two bytes per sample; an odd trailing byte left by a partial write is dropped, e.g.
        // 44101 bytes give 22050 samples.
        std::vector<int16_t> samples(bytes.size() / 2);
        // Copied in host byte order, matching the 16-bit samples that the device wrote.
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    // Declared first, so it is destroyed last and the clips and audio file remain while the player
    // still holds them.
    test::TempDir dir_;
    std::string audioFile_;
    // reports_ is destroyed after player_, because members are destroyed in reverse order of
    // declaration.
    Reports reports_;  // the handlers write here: it outlives the player
    // Declared last, so it is destroyed first, before the Reports its handlers write to and before
    // the directory holding its files.
    TFFPlayer player_;
};

// Stops the player when the test body ends, however it ends (an ASSERT returns early), before the
// locals that its callbacks capture die: declare it after them.
class StopsFirst {
public:
    // Keeps a reference only; the player must outlive the guard, which holds for the fixture's
    // player_.
    explicit StopsFirst(TFFPlayer& player) : player_(player) {}
    // Not copyable, so one scope owns the stop.
    StopsFirst(const StopsFirst&) = delete;
    StopsFirst& operator=(const StopsFirst&) = delete;
    // Stop(true) is also called when the body already stopped the player, so the guard relies on
    // repeated stops being accepted.
    ~StopsFirst() { player_.Stop(true); }

private:
    TFFPlayer& player_;
};

// ---- defaults ----

TEST(PlayerDefaults, PublishedSettingsStartAsDocumented)
{
    // A player that never opened anything, so every value read here is its initial one.
    TFFPlayer p;
    EXPECT_EQ(TCustomPlayer::Version(), "1.3");
    // The default volume is 128, which the Volume cases below treat as unity gain.
    EXPECT_EQ(p.AudioVolume(), 128);
    EXPECT_FALSE(p.Mute());
    EXPECT_EQ(p.AspectRatio(), 0.0f);
    EXPECT_EQ(p.SeekFlags(), 4);
    EXPECT_TRUE(p.SeekToAny());
    EXPECT_FALSE(p.SeekBackware() || p.SeekByByte() || p.SeekByFrame());
    EXPECT_EQ(p.ScreenWidth(), 0);
    EXPECT_EQ(p.ScreenHeight(), 0);
    EXPECT_FALSE(p.Hook() || p.DisableAudio() || p.DisableVideo() || p.DisableDisplay());
    EXPECT_EQ(p.FrameWidth(), 0);
    EXPECT_EQ(p.FrameHeight(), 0);
    p.SetSeekByByte(true);
    p.SetSeekToAny(false);
    // SeekFlags is derived from the boolean seek properties: turning byte seeking on and seeking
    // to any off moves it from 4 to 2.
    EXPECT_EQ(p.SeekFlags(), 2);
    p.SetAudioVolume(500);
    // The setter bounds the volume: 500 comes back as 192, the largest value the Volume cases use.
    EXPECT_EQ(p.AudioVolume(), 192);
}

// Runs first in this binary: the player's libraries are not loaded yet.
TEST(PlayerLibraries, OpenBeforeLoadingFails)
{
    // Whether the libraries are loaded is a process-wide state, so once another test has loaded
    // them, the not-loaded path cannot be reached and the test skips.
    if (FFLoader().Loaded(PlayerLibraries)) GTEST_SKIP() << "libraries already loaded by an earlier test";
    TFFPlayer p;
    EXPECT_FALSE(p.AVLibLoaded());
    EXPECT_FALSE(p.Open(L"/nonexistent.avi"));
    // The exact text that Open leaves when the libraries are not loaded.
    EXPECT_EQ(p.LastErrMsg(), "libav or libsdl not loaded.");
    EXPECT_FALSE(p.IsOpen());
}

// ---- bad input ----

struct BadCase {
    // The case's name, used for the test name and when printing the parameter.
    const char* name;
    // Creates the bad file in the test's temporary directory and returns its path.
    std::function<std::string(const test::TempDir&)> make;
    std::function<std::string(const std::string&)> expected;  // LastErrMsg for the file
};

// gtest prints the parameter by this name instead of dumping the bytes of the record.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Runs with the full PlayerTest fixture, so each case gets its own directory and player.
class BadInput : public PlayerTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, OpenFailsWithItsTextAndLeavesNothingOpen)
{
    // The expected text depends on the path, which is why expected is a function of the file and
    // not a fixed string.
    const BadCase& c = GetParam();
    const std::string file = c.make(dir_);
    EXPECT_FALSE(player_.Open(Wide(file)));
    EXPECT_EQ(player_.LastErrMsg(), c.expected(file));
    EXPECT_FALSE(player_.IsOpen());
    // Delivers anything the failed Open queued; an empty states vector afterwards shows it queued
    // no state change.
    ProcessMainThreadCalls();
    EXPECT_TRUE(reports_.states.empty());
    // Nothing stayed behind: a good file plays next.
    ASSERT_TRUE(player_.Open(Wide(Clip(fixtures::AviClip()))));
    EXPECT_TRUE(PumpUntil([&] { return reports_.Has(psPlay); }));
}

// Each case's name becomes its test name through the last argument.
INSTANTIATE_TEST_SUITE_P(
    Player, BadInput,
    ::testing::Values(
        BadCase{"Missing", [](const test::TempDir& d) { return d.file("missing.avi"); },
                [](const std::string& f) { return f + ": no such file or directory"; }},
        BadCase{"Noise", [](const test::TempDir& d) { return fixtures::MakeBroken(d.str(), fixtures::Broken::RandomBytes); },
                [](const std::string& f) { return f + ": Unknown format"; }},
        BadCase{"Empty", [](const test::TempDir& d) { return fixtures::MakeBroken(d.str(), fixtures::Broken::Empty); },
                [](const std::string& f) { return f + ": Unknown format"; }},
        BadCase{"NoPlayableStream",
                [](const test::TempDir& d) {
                    // An MKV with layout "s", a clip in which the player finds nothing to play, so
                    // Open fails while opening codecs and not while probing the format.
                    fixtures::ClipSpec s = fixtures::MkvClip();
                    s.name = "subtitles.mkv";
                    s.layout = "s";
                    return fixtures::MakeClip(d.str(), s);
                },
                [](const std::string& f) { return f + ": could not open codecs, no stream to play."; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses an unknown video driver name to make SDL's start-up fail during Open.
TEST_F(PlayerTest, SdlThatCannotStartRefusesTheOpen)
{
    const std::string clip = Clip(fixtures::AviClip());
    // The environment is changed only around Open, and restored before any assertion, so a failing
    // EXPECT still leaves the dummy driver for later tests.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    const bool opened = player_.Open(Wide(clip));
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_FALSE(opened);
    // rfind with position 0 succeeds only at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(player_.LastErrMsg().rfind("Could not initialize SDL: ", 0), 0u) << player_.LastErrMsg();
    // The message must carry SDL's own reason after the prefix, not the prefix alone.
    EXPECT_GT(player_.LastErrMsg().size(), std::strlen("Could not initialize SDL: "));
    EXPECT_FALSE(player_.IsOpen());
    // With the driver restored, the same clip opens, so the failed start left nothing that blocks
    // SDL's next start.
    ASSERT_TRUE(player_.Open(Wide(clip)));
}

// ---- damaged files: play what can be played, end, never hang ----

std::string Damage(const std::string& file, double from, double to, bool cut)
{
    // Reads the whole file into memory; clips here are short, a few seconds at small sizes.
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fractions become byte offsets, e.g. a 10000-byte file with from 0.4 and to 0.6 gives a =
    // 4000 and b = 6000.
    const auto a = static_cast<size_t>(data.size() * from), b = static_cast<size_t>(data.size() * to);
    if (cut) {
        // A cut keeps only the first a bytes and ignores to.
        data.resize(a);
    } else {
        // A fixed seed gives the same noise on every run, so a failing case can be reproduced.
        uint32_t x = 12345;
        for (size_t i = a; i < b; ++i) {
            x = x * 1103515245 + 12345;
            // Each byte comes from the upper part of the generator's state.
            data[i] = static_cast<char>(x >> 16);
        }
    }
    // The original extension is appended again, e.g. clip.avi becomes clip.avi.noise.avi, so the
    // output name still ends in the container's extension.
    const std::string out = file + (cut ? ".cut" : ".noise") + file.substr(file.rfind('.'));
    // The temporary stream writes the data and closes at the end of the statement, before the path
    // is returned.
    std::ofstream(out, std::ios::binary) << data;
    return out;
}

struct DamagedCase {
    const char* name;
    // A factory returning the spec, so each case builds its clip with the defaults of its
    // container.
    std::function<fixtures::ClipSpec()> clipSpec;
    // Fractions of the file's size, in 0..1; only from matters for a cut.
    double from, to;
    bool cut;
};

// By name: the bytes of the record (its padding among them) say nothing.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class Damaged : public PlayerTest, public ::testing::WithParamInterface<DamagedCase> {};

// Either outcome is accepted for damaged input: a refusal with a message, or a playback that
// reaches its end and closes promptly.
TEST_P(Damaged, PlaysOnToTheEndAndStops)
{
    const DamagedCase& c = GetParam();
    fixtures::ClipSpec clipSpec = c.clipSpec();
    // Two seconds, so each case plays for only a short time.
    clipSpec.seconds = 2;
    const std::string file = Damage(Clip(clipSpec), c.from, c.to, c.cut);
    if (!player_.Open(Wide(file))) {
        // Too little left to open: a plain refusal, nothing open.
        EXPECT_FALSE(player_.LastErrMsg().empty());
        EXPECT_FALSE(player_.IsOpen());
        return;
    }
    // Reaching psEnd at all is the point: damage must not leave the playback stuck before its end.
    EXPECT_TRUE(PlayToEnd());
    const auto start = Clock::now();
    player_.Stop(true);
    // The stop after the end must return within five seconds, far above a normal close.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(player_.IsOpen());
}

// The cut cases pass 1.0 for to, which Damage ignores for cuts.
INSTANTIATE_TEST_SUITE_P(Player, Damaged,
                         ::testing::Values(DamagedCase{"TsCutInHalf", fixtures::TsClip, 0.5, 1.0, true},
                                           DamagedCase{"TsNoiseInTheMiddle", fixtures::TsClip, 0.4, 0.6, false},
                                           DamagedCase{"AviNoiseInTheMiddle", fixtures::AviClip, 0.4, 0.6, false},
                                           DamagedCase{"AviCutInHalf", fixtures::AviClip, 0.5, 1.0, true},
                                           DamagedCase{"Mp4NoiseInTheMiddle", fixtures::Mp4Clip, 0.3, 0.5, false},
                                           DamagedCase{"Mp4WithoutItsEnd", fixtures::Mp4Clip, 0.7, 1.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- states and positions ----

TEST_F(PlayerTest, PlaysToTheEndWithPositionsAboveTheStepAndTheDurationLast)
{
    const std::string clip = Clip(fixtures::AviClip());
    // -2 is not a value a real duration takes, so a handler that never ran fails the check below.
    int64_t duration = -2;
    int frameWidth = 0, frameHeight = 0;
    // OnFileOpen runs inside Open, so its values are already set when Open returns.
    player_.OnFileOpen = [&](TCustomPlayer*, int64_t d, int w, int h, int&, int&) {
        duration = d;
        frameWidth = w;
        frameHeight = h;
    };
    ASSERT_TRUE(player_.Open(Wide(clip)));
    // The AVI fixture's picture is 160 x 120, as also checked by the hook and surface tests.
    EXPECT_EQ(frameWidth, 160);
    EXPECT_EQ(frameHeight, 120);
    // Duration in microseconds; over 0.9 s for the fixture's clip of about one second.
    EXPECT_GT(duration, 900000);
    ASSERT_TRUE(PlayToEnd());
    ASSERT_GE(reports_.positions.size(), 2u);
    // Every report moved by more than 10000 µs, except the final one: the duration always comes.
    for (size_t i = 1; i + 1 < reports_.positions.size(); ++i)
        EXPECT_GT(std::llabs(reports_.positions[i] - reports_.positions[i - 1]), 10000) << "report " << i;
    // The final report is exactly the duration, and CurrentPosition stays there after the end.
    EXPECT_EQ(reports_.positions.back(), duration);
    EXPECT_EQ(player_.CurrentPosition(), duration);
    player_.Stop(true);
    EXPECT_FALSE(player_.IsOpen());
    ASSERT_FALSE(reports_.states.empty());
    // Play first, Stop last, and no step state from plain playback.
    EXPECT_EQ(reports_.states.front(), psPlay);
    EXPECT_EQ(reports_.states.back(), psStop);
    EXPECT_FALSE(reports_.Has(psStep));
}

TEST_F(PlayerTest, SecondOpenStopsTheFirstBeforeItPlays)
{
    ASSERT_TRUE(player_.Open(Wide(Clip(fixtures::AviClip()))));
    // Waits until the first clip is really playing, so the second Open has a running playback to
    // stop.
    ASSERT_TRUE(PumpUntil([&] { return reports_.Has(psPlay); }));
    fixtures::ClipSpec second = fixtures::Mp4Clip();
    ASSERT_TRUE(player_.Open(Wide(Clip(second))));
    // psEnd is ignored because whether the first clip reports an end before being replaced depends
    // on timing.
    ASSERT_TRUE(PumpUntil([&] { return reports_.Without(psEnd).size() >= 3; }));
    const std::vector<TPlayState> expected = {psPlay, psStop, psPlay};
    std::vector<TPlayState> seen = reports_.Without(psEnd);
    // Only the first three states are compared; later ones such as an end of the second clip do
    // not matter here.
    seen.resize(3);
    EXPECT_EQ(seen, expected);
}

TEST_F(PlayerTest, OpeningInAnotherPlayerStopsThePlayingOne)
{
    ASSERT_TRUE(player_.Open(Wide(Clip(fixtures::AviClip()))));
    ASSERT_TRUE(PumpUntil([&] { return reports_.Has(psPlay); }));
    // A second player instance: opening it closes player_, as IsOpen right after Open shows.
    TFFPlayer other;
    // Declared after other, so it is destroyed first; other is stopped explicitly below so its
    // handlers stop before that.
    Reports otherReports;
    otherReports.Attach(other);
    ASSERT_TRUE(other.Open(Wide(Clip(fixtures::Mp4Clip()))));
    // Checked right after Open returns, so the first playback's close happens within the other
    // player's Open.
    EXPECT_FALSE(player_.IsOpen());
    ASSERT_TRUE(PumpUntil([&] { return otherReports.Has(psPlay); }));
    // The first player's last report is psStop.
    EXPECT_EQ(reports_.states.back(), psStop);
    other.Stop(true);
}

TEST_F(PlayerTest, TogglePauseTwiceReportsPauseThenResumeAndRepeatsNothing)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 4;
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    ASSERT_TRUE(PumpUntil([&] { return reports_.Has(psPlay); }));
    // Only states from the calls below are compared.
    reports_.states.clear();
    player_.Resume();  // not paused: nothing
    player_.TogglePause();
    // One toggle from playing pauses.
    EXPECT_TRUE(player_.IsPaused());
    player_.Pause();  // paused already: nothing
    player_.TogglePause();
    // The second toggle resumes; the calls between reported nothing, so the sequence is exactly
    // pause then resume.
    EXPECT_FALSE(player_.IsPaused());
    const std::vector<TPlayState> expected = {psPause, psResume};
    EXPECT_EQ(reports_.Without(psEnd), expected);
}

TEST_F(PlayerTest, WhilePausedThePositionStandsStill)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 6;
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    // Waits until 0.3 s have played, so the position has moved from zero before the pause.
    ASSERT_TRUE(PumpUntil([&] { return player_.CurrentPosition() > 300000; }));
    player_.Pause();
    // Let a good many refreshes pass (the audio device keeps calling back meanwhile).
    std::this_thread::sleep_for(200ms);
    ProcessMainThreadCalls();
    // Taken after the first wait, so any refresh already under way when Pause returned has
    // settled.
    const int64_t held = player_.CurrentPosition();
    const size_t reported = reports_.positions.size();
    std::this_thread::sleep_for(500ms);
    ProcessMainThreadCalls();
    // Half a second later neither the position nor the number of position reports has changed.
    EXPECT_EQ(player_.CurrentPosition(), held);
    EXPECT_EQ(reports_.positions.size(), reported);
    player_.Resume();
    // After Resume the position moves on, at least 0.2 s beyond where it stood.
    EXPECT_TRUE(PumpUntil([&] { return player_.CurrentPosition() > held + 200000; }));
}

TEST_F(PlayerTest, SeekBeyondTheEndLandsOnTheDuration)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 3;
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    ASSERT_TRUE(PumpUntil([&] { return reports_.Has(psPlay); }));
    // About three seconds, for the three-second clip.
    const int64_t duration = player_.Duration();
    ASSERT_GT(duration, 2000000);
    // Five times the duration, far beyond the end.
    player_.Seek(duration * 5);
    ASSERT_TRUE(PlayToEnd());
    // The last report is the duration itself, not the asked-for position.
    EXPECT_EQ(reports_.positions.back(), duration);
    // The end came from the seek, not from playing through the middle of the clip.
    for (int64_t p : reports_.positions) EXPECT_TRUE(p < 1500000 || p >= duration - 100000) << p;
}

// ---- surface size ----

struct SurfaceCase {
    // Used for the test name only.
    const char* name;
    int presetWidth, presetHeight;    // the properties before Open
    // A zero handlerWidth means the handler leaves both values as Open passed them.
    int handlerWidth, handlerHeight;  // what OnFileOpen sets (0: leaves them)
    // The clip layout for the AVI fixture; "a" selects the audio-only fixture instead.
    const char* layout;
    int expectedWidth, expectedHeight;
};

void PrintTo(const SurfaceCase& c, std::ostream* os) { *os << c.name; }

class Surface : public PlayerTest, public ::testing::WithParamInterface<SurfaceCase> {};

TEST_P(Surface, SizeComesFromPropertiesHandlerOrPicture)
{
    const SurfaceCase& c = GetParam();
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.layout = c.layout;
    // An audio-only case replaces the whole spec, not only its layout.
    if (std::string(c.layout) == "a") clipSpec = fixtures::AudioOnlyClip();
    player_.SetScreenWidth(c.presetWidth);
    player_.SetScreenHeight(c.presetHeight);
    int seenWidth = -1, seenHeight = -1;
    // w and h arrive holding the preset properties (checked below) and may be overwritten to
    // choose the surface size.
    player_.OnFileOpen = [&](TCustomPlayer*, int64_t, int, int, int& w, int& h) {
        seenWidth = w;
        seenHeight = h;
        if (c.handlerWidth) {
            w = c.handlerWidth;
            h = c.handlerHeight;
        }
    };
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    // The handler sees the properties set before Open, zero when none were set.
    EXPECT_EQ(seenWidth, c.presetWidth);
    EXPECT_EQ(seenHeight, c.presetHeight);
    int w = 0, h = 0;
    // SurfaceSize reports a width of zero until a surface exists, so the loop waits for a positive
    // width.
    ASSERT_TRUE(PumpUntil([&] {
        player_.SurfaceSize(w, h);
        return w > 0;
    }));
    EXPECT_EQ(w, c.expectedWidth);
    EXPECT_EQ(h, c.expectedHeight);
}

// The size comes from the picture when nothing is set, from the handler when it sets one, from the
// properties when preset, and is 640 x 480 for sound alone.
INSTANTIATE_TEST_SUITE_P(Player, Surface,
                         ::testing::Values(SurfaceCase{"Picture", 0, 0, 0, 0, "va", 160, 120},
                                           SurfaceCase{"Handler", 0, 0, 400, 300, "va", 400, 300},
                                           SurfaceCase{"Properties", 320, 240, 0, 0, "va", 320, 240},
                                           SurfaceCase{"AudioOnly", 0, 0, 0, 0, "a", 640, 480}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- stop ----

TEST_F(PlayerTest, StopReturnsPromptlyWhileTheReaderWaitsForData)
{
    // A FIFO whose writer sends a whole clip and then stays silent: the reader ends up in a read
    // that never completes on its own.
    fixtures::ClipSpec clipSpec = fixtures::TsClip();
    // The whole clip is held in memory and written through the FIFO by the feeder thread.
    const std::string clip = Clip(clipSpec);
    const std::string fifo = dir_.file("stream.ts");
    // A FIFO in the test's temporary directory; the player reads it as an ordinary path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Because the test holds a write end open, the reader never sees end of file after the data
    // runs out.
    const int writer = ::open(fifo.c_str(), O_RDWR);  // keeps the FIFO open without a reader
    ASSERT_GE(writer, 0);
    std::ifstream in(clip, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Writing happens on a thread because a FIFO holds little, so writes block until the player
    // reads.
    std::thread feeder([&] {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(writer, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    });
    // Open reads from the FIFO, which lets the blocked feeder proceed.
    ASSERT_TRUE(player_.Open(Wide(fifo)));
    // Joined only after Open, when the player is reading; the feeder ends once all data is in the
    // FIFO.
    feeder.join();
    ASSERT_TRUE(PumpUntil([&] { return reports_.Has(psPlay); }));
    std::this_thread::sleep_for(1500ms);  // the clip is consumed; the reader now waits in a read
    const auto start = Clock::now();
    player_.Stop(true);
    const auto took = Clock::now() - start;
    ::close(writer);
    EXPECT_FALSE(player_.IsOpen());
    // A hang would never return; the bound is generous for a loaded machine.
    EXPECT_LT(took, 5s);
    ProcessMainThreadCalls();
    // The stop is still reported as psStop, after the queue is served.
    EXPECT_EQ(reports_.states.back(), psStop);
}

TEST_F(PlayerTest, StopGivesUpOnAReadThatNeverReturnsAndTheNextFileOpens)
{
    // The library's own pipe protocol blocks in the kernel's read, which nothing interrupts, as a
    // read from a stale network mount does. The writer sends a whole clip and then stays silent.
    const std::string clip = Clip(fixtures::TsClip());
    std::ifstream in(clip, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // fds[0] is read by the player through the pipe protocol; fds[1] is written by the feeder.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // As in the FIFO test, a thread writes because the pipe fills before the player reads.
    std::thread feeder([&] {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    });
    // The writer goes away late, so that a stop without a bound ends too (and fails below).
    std::thread closer;
    // Joins on any way out of the body, including an ASSERT's early return; destroying a joinable
    // std::thread calls std::terminate.
    struct Joins {
        std::thread& feeder;
        std::thread& closer;
        ~Joins()
        {
            if (feeder.joinable()) feeder.join();
            if (closer.joinable()) closer.join();
        }
    } joins{feeder, closer};
    // The pipe protocol takes the descriptor number after the prefix.
    ASSERT_TRUE(player_.Open(Wide("pipe:" + std::to_string(fds[0]))));
    // Joined once the player reads the pipe; all data is then written.
    feeder.join();
    ASSERT_TRUE(PumpUntil([&] { return reports_.Has(psPlay); }));
    std::this_thread::sleep_for(1500ms);  // the clip is consumed; the reader now waits in a read
    // Closing after eight seconds gives the stuck read end of file only long after the two-second
    // bound checked below.
    closer = std::thread([&] {
        std::this_thread::sleep_for(8s);
        ::close(fds[1]);
    });
    const auto start = Clock::now();
    player_.Stop(true);
    const auto took = Clock::now() - start;
    // Two seconds, far below the eight seconds after which the read would return.
    EXPECT_LT(took, 2s) << "the stop waited for the read";
    EXPECT_FALSE(player_.IsOpen());
    ProcessMainThreadCalls();
    ASSERT_FALSE(reports_.states.empty());
    EXPECT_EQ(reports_.states.back(), psStop);
    // The stop came back while the stuck playback is still in its read, so the player reports it
    // as still closing.
    EXPECT_TRUE(player_.StillClosing());
    // The stuck playback has let go of the window and the sound: the next file plays.
    reports_.states.clear();
    // A new file opens even while the earlier playback is still stuck in its read.
    ASSERT_TRUE(player_.Open(Wide(Clip(fixtures::AviClip())))) << player_.LastErrMsg();
    EXPECT_TRUE(PumpUntil([&] { return reports_.Has(psPlay) && player_.CurrentPosition() > 100000; }));
    player_.Stop(true);
    // Once the read returns, the stuck playback ends by itself, and no late event of it arrives.
    closer.join();
    // Twenty seconds for the stuck playback to end after its read returns.
    EXPECT_TRUE(PumpUntil([&] { return !player_.StillClosing(); }, 20s));
    const std::vector<TPlayState> expected = {psPlay, psStop};
    // Only the second playback's play and stop: the stuck playback reported nothing after its read
    // returned.
    EXPECT_EQ(reports_.Without(psEnd), expected);
}

// The thread-side callbacks (taken at Open) never run once the player is gone, and destroying it
// while they are being called is safe.
TEST_F(PlayerTest, NoHookOrPresentCallOutlivesThePlayer)
{
    // running counts callbacks in progress, calls counts all callbacks ever made.
    struct Counts {
        std::atomic<int> running{0}, calls{0};
    };
    // Shared and captured by value in busy, so a late callback still has a live counter to update.
    const auto counts = std::make_shared<Counts>();  // outlives the players, whatever they do
    // A generic lambda accepts whatever arguments each handler passes, so one body serves both
    // OnHook and OnPresent.
    auto busy = [counts](auto&&...) {
        ++counts->running;
        ++counts->calls;
        // The sleep widens the window in which a callback is running when the player is destroyed.
        std::this_thread::sleep_for(3ms);
        --counts->running;
    };
    const std::string clip = Clip(fixtures::AviClip());
    // Six rounds, each destroying a player at a different depth of playback.
    for (int round = 0; round < 6; ++round) {
        {
            TFFPlayer p;
            p.SetHook(true);
            p.OnHook = busy;
            p.OnPresent = busy;
            ASSERT_TRUE(p.Open(Wide(clip)));
            const int before = counts->calls.load();
            // The wait grows by one call per round: round 0 waits for 3 calls beyond before, round
            // 5 for 8.
            ASSERT_TRUE(PumpUntil([&] { return counts->calls.load() > before + 2 + round; }));
        }
        // No callback is still inside busy once the destructor has returned.
        EXPECT_EQ(counts->running.load(), 0) << "round " << round;
        const int after = counts->calls.load();
        std::this_thread::sleep_for(100ms);
        // No call arrives in the 100 ms after destruction.
        EXPECT_EQ(counts->calls.load(), after) << "round " << round;
    }
}

// As the player panel does: the end stops without waiting, and pause is pressed while the
// playback closes.
TEST_F(PlayerTest, PauseWhileTheEndClosesThePlaybackIsHarmless)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 0.5;
    const std::string clip = Clip(clipSpec);
    bool ended = false;
    // Replaces the handler Attach installed, so it records states itself.
    player_.OnState = [&](TCustomPlayer* sender, TPlayState state) {
        reports_.states.push_back(state);
        if (state == psEnd) {
            ended = true;
            // The end handler stops without waiting, from inside the main-thread queue, so the
            // playback closes while the test carries on.
            sender->Stop(false);
        }
    };
    // Declared after ended and the lambda's captures, so the guard stops the player before they
    // are destroyed.
    StopsFirst stop{player_};
    // Four rounds repeat open, end, closing and pause presses on the same player.
    for (int round = 0; round < 4; ++round) {
        ended = false;
        // Each round opens the same half-second clip again.
        ASSERT_TRUE(player_.Open(Wide(clip)));
        ASSERT_TRUE(PumpUntil([&] { return ended; }));
        // Forty toggles while the playback closes; IsPaused is called for its effect on the
        // closing playback and its result is not used.
        for (int i = 0; i < 40; ++i) {
            player_.TogglePause();
            player_.IsPaused();
        }
        // Each round ends with a waiting stop, and the player must be closed.
        player_.Stop(true);
        EXPECT_FALSE(player_.IsOpen());
    }
}

// Playback that opens at a position shows and reports nothing before it, even for an instant.
TEST_F(PlayerTest, OpenAtAPositionShowsAndTellsNothingBeforeIt)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 4;  // a keyframe every 12 pictures: 2.72 s falls between two
    // The start position in microseconds, 2.72 s.
    constexpr int64_t start = 2720000;
    std::mutex lock;
    std::vector<int64_t> hooked, presented;
    player_.SetHook(true);
    // Runs on a player thread, so the vector is guarded by lock.
    player_.OnHook = [&](TCustomPlayer*, TBitmap*, int64_t pts) {
        std::lock_guard guard(lock);
        hooked.push_back(pts);
    };
    player_.OnPresent = [&](TCustomPlayer*, int64_t pts) {
        std::lock_guard guard(lock);
        presented.push_back(pts);
    };
    StopsFirst stop{player_};
    // The second argument is the host window id, 0 here for none; the third is the start position
    // in microseconds.
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec)), 0, start));
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard guard(lock);
        // Five presented pictures give enough values to check that none lies before the start.
        return presented.size() >= 5;
    }));
    player_.Stop(true);
    std::lock_guard guard(lock);
    // The first picture comes within 40 ms of the start, which at 25 pictures a second is one
    // picture.
    EXPECT_LT(presented.front() - start, 40000) << presented.front();
    // Every hooked picture lies at or after the start, allowing 1 ms of rounding.
    for (int64_t pts : hooked) EXPECT_GE(pts, start - 1000);
    for (int64_t pts : presented) EXPECT_GE(pts, start - 1000);
    ASSERT_FALSE(reports_.positions.empty());
    // The same holds for the reported positions: none before the start.
    for (int64_t pts : reports_.positions) EXPECT_GE(pts, start - 1000);
}

TEST_F(PlayerTest, PositionsNeverGoBackExceptAfterASeek)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 4;
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    // Waits past 1.8 s of the four-second clip.
    ASSERT_TRUE(PumpUntil([&] { return player_.CurrentPosition() > 1800000; }));
    // The count of reports before the seek marks where the check below begins.
    const size_t beforeSeek = reports_.positions.size();
    // A seek back to 0.5 s.
    player_.Seek(500000);
    ASSERT_TRUE(PlayToEnd());
    const std::vector<int64_t>& p = reports_.positions;
    // More than ten reports after the seek, so the later part of the check has values to look at.
    ASSERT_GT(p.size(), beforeSeek + 10);
    // Before the seek, every report is at least the one before it.
    for (size_t i = 1; i < beforeSeek; ++i) EXPECT_GE(p[i], p[i - 1]) << "report " << i << " before the seek";
    // After the seek: the old place may go on until the seek lands, then one step back, then on.
    int backs = 0;
    // Starts one past the first report after the seek; a drop there counts as a step back.
    for (size_t i = beforeSeek + 1; i < p.size(); ++i) {
        if (p[i] >= p[i - 1]) continue;
        ++backs;
        // The single step back must land within 60 ms of 0.5 s, where the seek went.
        EXPECT_NEAR(p[i], 500000, 60000) << "report " << i << " steps back, not to the seek's place";
    }
    // At most one step back in all: the playback never goes back a second time.
    EXPECT_LE(backs, 1);
}

TEST_F(PlayerTest, SeekBackToTheStartPlaysFromThere)
{
    // The MP4 fixture this time, seeking back to its start.
    fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();
    clipSpec.seconds = 4;
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    ASSERT_TRUE(PumpUntil([&] { return player_.CurrentPosition() > 1500000; }));
    player_.Seek(0);
    // First the position drops below one second.
    EXPECT_TRUE(PumpUntil([&] { return player_.CurrentPosition() < 1000000; }, 10s)) << player_.CurrentPosition();
    // Then it moves on past 0.3 s, so playback continues from the start.
    EXPECT_TRUE(PumpUntil([&] { return player_.CurrentPosition() > 300000; }, 10s)) << player_.CurrentPosition();
}

TEST_F(PlayerTest, StopWhilePausedCloses)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 4;
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    ASSERT_TRUE(PumpUntil([&] { return player_.CurrentPosition() > 100000; }));
    // Paused before the seek, so the seek is requested while nothing plays.
    player_.Pause();
    player_.Seek(2000000);
    const auto start = Clock::now();
    player_.Stop(true);
    // A stop after a seek while paused still returns within five seconds.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(player_.IsOpen());
    EXPECT_EQ(reports_.states.back(), psStop);
}

TEST_F(PlayerTest, StopFromTheEndHandlerCloses)
{
    bool stopped = false;
    // Replaces the Attach handler and records states itself.
    player_.OnState = [&](TCustomPlayer* sender, TPlayState s) {
        reports_.states.push_back(s);
        // The flag makes sure only the first psEnd triggers the stop.
        if (s == psEnd && !stopped) {
            stopped = true;
            // A waiting stop called from inside the handler, while ProcessMainThreadCalls is
            // delivering it.
            sender->Stop(true);
        }
    };
    StopsFirst stop{player_};
    ASSERT_TRUE(player_.Open(Wide(Clip(fixtures::AviClip()))));
    // The stop issued in the handler produces psStop, which the pump then delivers.
    ASSERT_TRUE(PumpUntil([&] { return reports_.Has(psStop); }));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(player_.IsOpen());
}

// ---- audio only ----

TEST_F(PlayerTest, AudioOnlyReportsPositionsFromTheSound)
{
    fixtures::ClipSpec clipSpec = fixtures::AudioOnlyClip();
    clipSpec.seconds = 2;
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    ASSERT_TRUE(PlayToEnd());
    // At least five reports over two seconds of sound.
    ASSERT_GE(reports_.positions.size(), 5u);
    // Without pictures, positions never go back.
    EXPECT_TRUE(std::is_sorted(reports_.positions.begin(), reports_.positions.end()));
    EXPECT_EQ(reports_.positions.back(), player_.Duration());
    // Positions follow the samples the device took: at the end about the whole clip went out.
    const double played = DeviceSamples().size() / 22050.0;
    EXPECT_GT(played, 1.8);
}

// ---- the picture hook ----

TEST_F(PlayerTest, HookSeesEveryPictureAndItsTime)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    // Layout "v": pictures only.
    clipSpec.layout = "v";
    player_.SetHook(true);
    std::vector<int64_t> seen;
    std::mutex lock;
    int badBitmaps = 0;
    // The hook runs on a player thread; results are recorded under the lock and checked on the
    // test thread after the stop.
    player_.OnHook = [&](TCustomPlayer*, TBitmap* bitmap, int64_t pts) {
        std::lock_guard guard(lock);
        // Each bitmap has the frame's 160 x 120 size.
        if (bitmap->Width() != 160 || bitmap->Height() != 120) ++badBitmaps;
        // Paint a black bar: the picture shown is the painted one.
        for (int y = 0; y < 10; ++y) std::memset(bitmap->ScanLine(y), 0, static_cast<size_t>(bitmap->RowBytes()));
        seen.push_back(pts);
    };
    StopsFirst stop{player_};
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    ASSERT_TRUE(PlayToEnd());
    player_.Stop(true);
    std::lock_guard guard(lock);
    EXPECT_EQ(badBitmaps, 0);
    // One hook call per picture, none skipped or repeated.
    ASSERT_EQ(seen.size(), 25u);  // one second at 25 pictures a second
    // Picture i at i × 40 ms within 1 ms, e.g. the fourth picture at 120000.
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], static_cast<int64_t>(i) * 40000, 1000) << i;
}

// ---- what reaches the screen ----

struct Shot {
    // Rows one after the other, three bytes per pixel.
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    // Byte offset of pixel (x, y), e.g. with width 160, (2, 1) starts at (160 + 2) × 3 = 486.
    const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    // Exactly zero in all three channels.
    bool Black(int x, int y) const { return At(x, y)[0] == 0 && At(x, y)[1] == 0 && At(x, y)[2] == 0; }
    // A plain average of the three channels, not a weighted luma.
    int Luma(int x, int y) const { return (At(x, y)[0] + At(x, y)[1] + At(x, y)[2]) / 3; }
};

struct DisplayCase {
    const char* name;
    // Returns the clip's path; may also set properties and handlers on the player before Open.
    std::function<std::string(const test::TempDir&, TFFPlayer&)> prepare;  // the clip; sets up the player
    // Selects presents with negative times, which the waveform case takes, over non-negative ones
    // for picture cases.
    bool waveform;
    // Runs on the test thread after the stop, with the captured pixels.
    std::function<void(const Shot&)> check;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class Display : public PlayerTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(Display, ShowsThePictureAsLaidOut)
{
    const DisplayCase& c = GetParam();
    const std::string clip = c.prepare(dir_, player_);
    std::mutex lock;
    Shot shot;
    bool taken = false;
    int presented = 0;
    // Runs on a player thread after each present.
    player_.OnPresent = [&](TCustomPlayer*, int64_t pts) {
        // A few pictures in, so the picture (or the sound's waveform) is really there.
        if ((pts < 0) != c.waveform || ++presented < 4) return;
        std::lock_guard guard(lock);
        // Only the first successful capture is kept.
        if (taken) return;
        // A failed read leaves taken false, so a later present tries again.
        taken = ReadRenderedPixels(shot.rgb, shot.width, shot.height);
    };
    StopsFirst stop{player_};
    ASSERT_TRUE(player_.Open(Wide(clip)));
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard guard(lock);
        return taken;
    }));
    player_.Stop(true);
    c.check(shot);
}

INSTANTIATE_TEST_SUITE_P(
    Player, Display,
    ::testing::Values(
        DisplayCase{"TurnedUpright",
                    [](const test::TempDir& d, TFFPlayer&) {
                        fixtures::RotatedClipSpec clipSpec;  // 192 x 112 stored, shown 112 x 192
                        clipSpec.pictures = 50;
                        return fixtures::MakeRotatedClip(d.str(), clipSpec);
                    },
                    false,
                    [](const Shot& s) {
                        // The shown size, turned from the stored 192 x 112.
                        ASSERT_EQ(s.width, 112);
                        ASSERT_EQ(s.height, 192);
                        // The bright block sits in the top-left corner of the picture as shown.
                        EXPECT_GT(s.Luma(14, 24), 150);
                        EXPECT_LT(s.Luma(84, 144), 100);
                        EXPECT_LT(s.Luma(84, 24), 100);
                        EXPECT_LT(s.Luma(14, 144), 100);
                    }},
        DisplayCase{"ShrunkTurnedBetweenBars",
                    [](const test::TempDir& d, TFFPlayer& p) {
                        // Shown 112 x 192 in 100 x 100: 58 x 100 from x 21, the picture made smaller.
                        p.SetScreenWidth(100);
                        // 112 x 192 fitted to 100 high becomes 112 × 100 / 192 = 58 wide, centred
                        // at (100 − 58) / 2 = 21, spanning x 21 to 78.
                        p.SetScreenHeight(100);
                        fixtures::RotatedClipSpec clipSpec;
                        clipSpec.pictures = 50;
                        return fixtures::MakeRotatedClip(d.str(), clipSpec);
                    },
                    false,
                    [](const Shot& s) {
                        ASSERT_EQ(s.width, 100);
                        ASSERT_EQ(s.height, 100);
                        // x 8 and x 92 lie outside 21 to 78, in the bars.
                        EXPECT_TRUE(s.Black(8, 50));
                        EXPECT_TRUE(s.Black(92, 50));
                        EXPECT_GT(s.Luma(27, 10), 150);  // the block, top-left of the picture as shown
                        EXPECT_LT(s.Luma(60, 60), 100);
                        EXPECT_LT(s.Luma(27, 85), 100);
                        // Dark but not black: the picture's grey and not a bar.
                        EXPECT_GT(s.Luma(60, 60), 20);   // the picture's grey, no bar
                        EXPECT_GT(s.Luma(75, 10), 20);
                    }},
        DisplayCase{"BlackBars",
                    [](const test::TempDir& d, TFFPlayer& p) {
                        p.SetScreenWidth(400);
                        // 400 x 150 for a 160 x 120 picture.
                        p.SetScreenHeight(150);
                        return fixtures::MakeClip(d.str(), fixtures::AviClip());
                    },
                    false,
                    [](const Shot& s) {
                        // 4:3 in 400 x 150: 200 x 150 from x 100.
                        EXPECT_TRUE(s.Black(50, 75));
                        // x 350 lies beyond the picture's right edge at 300, where 150 × 4 / 3 =
                        // 200 wide starts at (400 − 200) / 2 = 100.
                        EXPECT_TRUE(s.Black(350, 75));
                        // x 104 and x 295 lie just inside the picture's edges at 100 and 299.
                        EXPECT_FALSE(s.Black(104, 75));
                        EXPECT_FALSE(s.Black(295, 75));
                    }},
        DisplayCase{"FillsWithNegativeAspect",
                    [](const test::TempDir& d, TFFPlayer& p) {
                        p.SetScreenWidth(400);
                        p.SetScreenHeight(150);
                        // With a negative aspect ratio the picture fills the surface, reaching x
                        // 20 and x 380, where the 4:3 case had bars.
                        p.SetAspectRatio(-1);
                        return fixtures::MakeClip(d.str(), fixtures::AviClip());
                    },
                    false,
                    [](const Shot& s) {
                        EXPECT_FALSE(s.Black(20, 75));
                        EXPECT_FALSE(s.Black(380, 75));
                    }},
        DisplayCase{"HookPaintingIsShown",
                    [](const test::TempDir& d, TFFPlayer& p) {
                        p.SetHook(true);
                        p.OnHook = [](TCustomPlayer*, TBitmap* b, int64_t) {
                            // Blackens the top 30 rows of each picture before it is shown.
                            for (int y = 0; y < 30; ++y) std::memset(b->ScanLine(y), 0, static_cast<size_t>(b->RowBytes()));
                        };
                        return fixtures::MakeClip(d.str(), fixtures::AviClip());
                    },
                    false,
                    [](const Shot& s) {
                        ASSERT_EQ(s.width, 160);
                        // Inside the painted rows it is dark; below them the picture's own content
                        // shows.
                        EXPECT_LT(s.Luma(40, 10), 20);
                        EXPECT_GT(s.Luma(40, 60), 60);
                    }},
        DisplayCase{"HookFailureShowsThePicture",
                    [](const test::TempDir& d, TFFPlayer& p) {
                        p.SetHook(true);
                        p.OnHook = [](TCustomPlayer*, TBitmap* b, int64_t) {
                            for (int y = 0; y < 30; ++y) std::memset(b->ScanLine(y), 0, static_cast<size_t>(b->RowBytes()));
                            // Paints, then throws: per the check below, the picture shown is the
                            // unpainted one.
                            throw std::runtime_error("no paint today");
                        };
                        return fixtures::MakeClip(d.str(), fixtures::AviClip());
                    },
                    false,
                    [](const Shot& s) {
                        ASSERT_EQ(s.width, 160);
                        // Row 10 is not dark, so the failed hook's painting did not reach the
                        // screen.
                        EXPECT_GT(s.Luma(40, 10), 40);
                    }},
        DisplayCase{"Waveform",
                    [](const test::TempDir& d, TFFPlayer&) {
                        fixtures::ClipSpec clipSpec = fixtures::AudioOnlyClip();
                        clipSpec.seconds = 3;
                        return fixtures::MakeClip(d.str(), clipSpec);
                    },
                    true,
                    [](const Shot& s) {
                        // Sound alone uses the 640 x 480 surface, as in the AudioOnly surface
                        // case.
                        ASSERT_EQ(s.width, 640);
                        ASSERT_EQ(s.height, 480);
                        int white = 0, other = 0;
                        for (int y = 0; y < s.height; ++y)
                            for (int x = 0; x < s.width; ++x) {
                                const uint8_t* p = s.At(x, y);
                                // Pure white pixels are counted; everything else must be pure
                                // black.
                                if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                                    ++white;
                                else if (!s.Black(x, y))
                                    ++other;
                            }
                        EXPECT_GT(white, 640 * 20);  // a tone at 0.3 of full scale fills many rows
                        EXPECT_EQ(other, 0);         // white on black only
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the picture is uploaded at the size it is drawn ----

std::mutex textureLock;
// The size of the latest texture request; each call overwrites it.
int textureWidth = 0, textureHeight = 0;
// The real function, saved while the recorder is installed.
decltype(sdl::SDL_CreateTexture) realCreateTexture = nullptr;

// Installed in place of sdl::SDL_CreateTexture: records the requested size, then forwards every
// argument to the saved function.
SDL_Texture* RecordCreateTexture(SDL_Renderer* r, Uint32 format, int access, int w, int h)
{
    {
        std::lock_guard guard(textureLock);
        textureWidth = w;
        textureHeight = h;
    }
    return realCreateTexture(r, format, access, w, h);
}

struct UploadCase {
    const char* name;
    // Selects the rotated clip when true.
    bool turned;  // the rotated clip (192 x 112 stored, shown 112 x 192) or the 160 x 120 one
    // Screen properties set before Open; 0 leaves the size to the picture.
    int screenWidth, screenHeight;
    int textureWidth, textureHeight;  // as stored: a turned picture keeps its coded orientation
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class Upload : public PlayerTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(Upload, TextureHasTheDrawnSize)
{
    const UploadCase& c = GetParam();
    // Swaps in the recorder and keeps the real pointer to forward to and to put back.
    realCreateTexture = std::exchange(sdl::SDL_CreateTexture, RecordCreateTexture);
    player_.SetScreenWidth(c.screenWidth);
    player_.SetScreenHeight(c.screenHeight);
    std::string clip;
    if (c.turned) {
        fixtures::RotatedClipSpec clipSpec;
        clipSpec.pictures = 50;
        clip = fixtures::MakeRotatedClip(dir_.str(), clipSpec);
    } else {
        clip = Clip(fixtures::AviClip());
    }
    std::atomic<int> presented{0};
    player_.OnPresent = [&](TCustomPlayer*, int64_t) { ++presented; };
    StopsFirst stop{player_};
    const bool opened = player_.Open(Wide(clip));
    // Short-circuit: no wait when Open failed.
    const bool shown = opened && PumpUntil([&] { return presented.load() >= 5; });
    player_.Stop(true);
    // Restored after the stop and before any ASSERT, so a failed test cannot leave the recorder
    // installed for later tests.
    sdl::SDL_CreateTexture = realCreateTexture;
    ASSERT_TRUE(shown);
    // Texture creation happens on another thread, so the recorded size is read under its lock.
    std::lock_guard guard(textureLock);
    EXPECT_EQ(textureWidth, c.textureWidth);
    EXPECT_EQ(textureHeight, c.textureHeight);
}

// Smaller than the picture: 80 x 60; 4:3 in 400 x 150 gives 200 x 150; the turned 58 x 100 is
// uploaded as stored, 100 x 58; no size set gives 160 x 120.
INSTANTIATE_TEST_SUITE_P(Player, Upload,
                         ::testing::Values(UploadCase{"Smaller", false, 80, 60, 80, 60},
                                           UploadCase{"LargerBetweenBars", false, 400, 150, 200, 150},
                                           UploadCase{"TurnedSmaller", true, 100, 100, 100, 58},
                                           UploadCase{"OwnSize", false, 0, 0, 160, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- sound and picture start together ----

std::mutex startLock;
std::vector<std::string> startOrder;  // "present" and "sound" as they happened
// The real function, saved while the recorder is installed.
decltype(sdl::SDL_PauseAudioDevice) realPauseAudioDevice = nullptr;

// Only unpausing, with pause 0, is recorded as the sound starting; every call is forwarded.
void RecordPauseAudioDevice(SDL_AudioDeviceID device, int pause)
{
    if (!pause) {
        std::lock_guard guard(startLock);
        startOrder.push_back("sound");
    }
    realPauseAudioDevice(device, pause);
}

// The device starts once the first picture is ready, and that picture reaches the screen when
// its sound does: when the disk driver has written sound into its file.
TEST_F(PlayerTest, FirstPictureComesWithTheFirstSoundWritten)
{
    {
        // The globals outlive each test, so the order starts empty.
        std::lock_guard guard(startLock);
        startOrder.clear();
    }
    // Swaps in the recorder, keeping the real function to forward to.
    realPauseAudioDevice = std::exchange(sdl::SDL_PauseAudioDevice, RecordPauseAudioDevice);
    // -1 means no present yet; the first present replaces it.
    std::atomic<int64_t> writtenAtFirstPresent{-1};
    // A copy of the path is captured, so the handler does not reach into the fixture.
    const std::string device = audioFile_;
    player_.OnPresent = [&writtenAtFirstPresent, device](TCustomPlayer*, int64_t) {
        struct stat st {};
        // The disk driver's file size at this present; a missing file counts as nothing written.
        const int64_t written = ::stat(device.c_str(), &st) == 0 ? st.st_size : 0;
        int64_t none = -1;
        // compare_exchange from -1 succeeds only once, so only the first present's size is kept.
        writtenAtFirstPresent.compare_exchange_strong(none, written);
        std::lock_guard guard(startLock);
        // Consecutive presents collapse into a single entry, so the order shows only alternations
        // between sound and pictures.
        if (startOrder.empty() || startOrder.back() != "present") startOrder.push_back("present");
    };
    StopsFirst stop{player_};
    const bool opened = player_.Open(Wide(Clip(fixtures::AviClip())));
    const bool presented = opened && PumpUntil([&] { return writtenAtFirstPresent.load() >= 0; });
    player_.Stop(true);
    // Restored before the ASSERT, so a failure cannot leave the recorder installed.
    sdl::SDL_PauseAudioDevice = realPauseAudioDevice;
    ASSERT_TRUE(presented);
    // Sound was already in the file at the first present.
    EXPECT_GT(writtenAtFirstPresent.load(), 0) << "the first picture came before any sound was written";
    std::lock_guard guard(startLock);
    ASSERT_FALSE(startOrder.empty());
    // The device was unpaused before any picture was presented.
    EXPECT_EQ(startOrder.front(), "sound");
    // It was unpaused exactly once.
    EXPECT_EQ(std::count(startOrder.begin(), startOrder.end(), "sound"), 1);
}

// ---- the sound converter's channel layouts ----

// av_channel_layout_copy first uninitialises its destination: it reads the order and, for a
// custom one, frees the map. A destination the player hands it must be a zeroed layout.
std::atomic<int> layoutCopies{0}, layoutCopiesOverGarbage{0};
// The real function, saved while the recorder is installed.
decltype(ff::av_channel_layout_copy) realLayoutCopy = nullptr;

// Counts every copy and those whose destination is not all zero bytes, then forwards to the real
// copy.
int RecordLayoutCopy(AVChannelLayout* dst, const AVChannelLayout* src)
{
    // Value-initialised, so all its fields are zero.
    static const AVChannelLayout zero{};
    ++layoutCopies;
    // Compared byte by byte, so any non-zero byte in the destination counts.
    if (std::memcmp(dst, &zero, sizeof zero) != 0) ++layoutCopiesOverGarbage;
    return realLayoutCopy(dst, src);
}

TEST_F(PlayerTest, ChannelLayoutsAreCopiedOnlyIntoZeroedOnes)
{
    // The counters are globals, so each run starts them at zero.
    layoutCopies = 0;
    layoutCopiesOverGarbage = 0;
    // Swaps in the recorder, keeping the real function to forward to.
    realLayoutCopy = std::exchange(ff::av_channel_layout_copy, RecordLayoutCopy);
    fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();  // AAC: frames with a native channel order
    clipSpec.seconds = 1;
    const bool opened = player_.Open(Wide(Clip(clipSpec)));
    const bool ended = opened && PlayToEnd();
    player_.Stop(true);
    // Restored before the ASSERT, so a failure cannot leave the recorder installed.
    ff::av_channel_layout_copy = realLayoutCopy;
    ASSERT_TRUE(ended);
    // Copies took place at all, so the zero count below means something.
    EXPECT_GT(layoutCopies.load(), 0);
    EXPECT_EQ(layoutCopiesOverGarbage.load(), 0);
}

// ---- exact seeking ----

struct SeekCase {
    // Target in seconds, turned into microseconds below.
    double seconds;
    // Whether the seek is made while paused.
    bool paused;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << (c.paused ? "paused at " : "playing at ") << c.seconds; }

class ExactSeek : public PlayerTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(ExactSeek, ShowsThePictureAtTheTarget)
{
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 4;  // a keyframe every 12 pictures: targets fall between keyframes
    player_.SetHook(true);
    std::mutex lock;
    std::vector<int64_t> seen;
    // Runs on a player thread; the vector is guarded by lock.
    player_.OnHook = [&](TCustomPlayer*, TBitmap*, int64_t pts) {
        std::lock_guard guard(lock);
        seen.push_back(pts);
    };
    StopsFirst stop{player_};
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    ASSERT_TRUE(PumpUntil([&] { return reports_.Has(psPlay); }));
    // Paused cases pause before seeking, so the target picture must be shown without playing.
    if (GetParam().paused) player_.Pause();
    {
        std::lock_guard guard(lock);
        // Cleared under the lock, so only pictures from the seeks below remain.
        seen.clear();
    }
    // Seconds to microseconds, e.g. 2.72 gives 2720000.
    const auto target = static_cast<int64_t>(GetParam().seconds * 1000000);
    // A first request that the second replaces: the last position asked for wins.
    player_.Seek(target / 3);
    player_.Seek(target);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard guard(lock);
        // Waits for a picture at or after the target, with 1 ms of rounding.
        return std::any_of(seen.begin(), seen.end(), [&](int64_t p) { return p >= target - 1000; });
    }));
    if (GetParam().paused) {
        // While paused, the position settles within 40 ms of the target.
        ASSERT_TRUE(PumpUntil([&] { return std::llabs(player_.CurrentPosition() - target) < 40000; }));
    }
    std::lock_guard guard(lock);
    // Exists, since the wait above found such a picture.
    const auto first = std::find_if(seen.begin(), seen.end(), [&](int64_t p) { return p >= target - 1000; });
    EXPECT_LT(*first - target, 40000) << "first picture at or after the target";
    // Nothing between the keyframe before the target and the target itself reached the screen.
    for (int64_t p : seen) EXPECT_FALSE(p >= target - 300000 && p < target - 1000) << p;
}

INSTANTIATE_TEST_SUITE_P(Player, ExactSeek,
                         ::testing::Values(SeekCase{0.5, true}, SeekCase{1.3, true}, SeekCase{2.72, true},
                                           SeekCase{3.0, true}, SeekCase{1.3, false}, SeekCase{2.72, false}),
                         [](const auto& info) {
                             // e.g. 2.72 paused gives PausedAt2720, 0.5 gives 500.
                             return std::string(info.param.paused ? "Paused" : "Playing") + "At" +
                                    std::to_string(static_cast<int>(info.param.seconds * 1000));
                         });

// ---- volume and mute, measured in the device's samples ----

struct VolumeCase {
    const char* name;
    // The player's volume property; 128 gives unity gain.
    int volume;
    bool mute;
    // e.g. 0.3 gives a peak of 9830 in 16-bit samples.
    double level;  // the tone's peak, full scale 1.0
    double gain;   // expected output peak over input peak (before clipping)
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class Volume : public PlayerTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(Volume, DeviceSamplesCarryTheGain)
{
    const VolumeCase& c = GetParam();
    fixtures::ClipSpec clipSpec = fixtures::AudioOnlyClip();
    clipSpec.name = "tone.wav";
    // 16-bit PCM in a WAV file.
    clipSpec.audioCodec = "pcm_s16le";
    clipSpec.toneLevel = c.level;
    player_.SetAudioVolume(c.volume);
    player_.SetMute(c.mute);
    // Display off: the case measures sound alone.
    player_.SetDisableDisplay(true);
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec))));
    ASSERT_TRUE(PlayToEnd());
    player_.Stop(true);
    const std::vector<int16_t> samples = DeviceSamples();
    // At least 20000 samples of sound to measure.
    ASSERT_GT(samples.size(), 20000u);
    int peak = 0, trough = 0, jump = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        peak = std::max<int>(peak, samples[i]);
        trough = std::min<int>(trough, samples[i]);
        // The difference is taken in int, so it cannot overflow 16 bits.
        if (i > 0) jump = std::max(jump, std::abs(samples[i] - samples[i - 1]));
    }
    // e.g. level 0.3 gives floor(9830.1) = 9830.
    const double input = std::floor(c.level * 32767);
    // The peak is capped at the 16-bit maximum: 0.9 gives 29490, × 1.5 = 44235, capped at 32767.
    const double expected = std::min(input * c.gain, 32767.0);
    // Tolerance of 1 % of the input plus 2, e.g. 100.3 for 9830.
    EXPECT_NEAR(peak, expected, 0.01 * input + 2);
    // The negative side can reach 32768.
    EXPECT_NEAR(-trough, std::min(input * c.gain, 32768.0), 0.01 * input + 2);
    // A wrapped sample would jump across the whole range; a clipped 440 Hz tone never does.
    EXPECT_LT(jump, 20000);
}

// Gain is volume over 128: 100 gives 0.78, 192 gives 1.5, 0 and mute give silence.
INSTANTIATE_TEST_SUITE_P(Player, Volume,
                         ::testing::Values(VolumeCase{"Zero", 0, false, 0.3, 0.0},
                                           VolumeCase{"Hundred", 100, false, 0.3, 100.0 / 128},
                                           VolumeCase{"Full", 128, false, 0.3, 1.0},
                                           VolumeCase{"Boost", 192, false, 0.3, 1.5},
                                           VolumeCase{"BoostClips", 192, false, 0.9, 1.5},
                                           VolumeCase{"Mute", 128, true, 0.3, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- embedding in a host's X window (runs under an X server only, e.g. xvfb-run) ----

// A host window of 320 × 240 made by Tk in a child process; its X window id.
struct HostWindow {
    // -1 until fork succeeds; the destructor touches only a positive pid.
    pid_t pid = -1;
    // 0 when no window id was read; the test fails on that.
    unsigned long id = 0;
    HostWindow()
    {
        // The child's standard output goes into this pipe.
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        // In the child, stdout becomes the pipe's write end, and the script prints the frame's
        // window id then runs the event loop.
        if (pid == 0) {
            dup2(fds[1], 1);
            execlp("python3", "python3", "-c",
                   "import tkinter as tk\n"
                   "r = tk.Tk()\n"
                   "f = tk.Frame(r, width=320, height=240, bg='red')\n"
                   "f.pack()\n"
                   "r.update()\n"
                   "print(f.winfo_id(), flush=True)\n"
                   "r.mainloop()\n",
                   static_cast<char*>(nullptr));
            // Reached only if exec failed; _exit leaves without running the parent's destructors
            // or atexit handlers.
            _exit(127);
        }
        // The parent closes its write end, so the read below sees end of file if the child exits
        // without printing.
        close(fds[1]);
        char line[64] = {};
        // A single read of at most 63 bytes, the id's decimal digits ending in a newline.
        ssize_t n = read(fds[0], line, sizeof line - 1);
        close(fds[0]);
        // strtoul stops at the newline; no output leaves id at 0.
        if (n > 0) id = std::strtoul(line, nullptr, 10);
    }
    ~HostWindow()
    {
        // Terminates the child and reaps it, so no child process outlives the test.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(PlayerTest, PlaysInsideAHostWindowAndFollowsItsSize)
{
    // Without DISPLAY there is no X server to embed in.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    // The X11 driver replaces the dummy driver for this test only.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    HostWindow host;
    ASSERT_NE(host.id, 0u) << "no host window";
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 4;
    int seenWidth = -1;
    // Only the width is recorded: the handler must see no preset.
    player_.OnFileOpen = [&](TCustomPlayer*, int64_t, int, int, int& w, int&) { seenWidth = w; };
    // The second argument is the host's X window id.
    ASSERT_TRUE(player_.Open(Wide(Clip(clipSpec)), host.id));
    // The handler saw zero: no width preset before Open.
    EXPECT_EQ(seenWidth, 0);
    // Known as Open returns, before the first picture.
    EXPECT_EQ(player_.ScreenWidth(), 320);
    EXPECT_EQ(player_.ScreenHeight(), 240);
    int w = 0, h = 0;
    ASSERT_TRUE(PumpUntil([&] {
        player_.SurfaceSize(w, h);
        return w > 0;
    }));
    // The surface takes the host frame's 320 x 240.
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(player_.ScreenWidth(), 320);
    // When the variable names a file, a second later the root window is captured to it with the
    // import command.
    if (const char* shot = std::getenv("QUORLANE_PLAYER_SHOT")) {
        std::this_thread::sleep_for(1s);
        test::RunCommand(std::string("import -window root ") + shot);
    }
    // Tells the player the host changed size; the surface follows to 400 x 300.
    player_.HostResized(400, 300);
    EXPECT_TRUE(PumpUntil([&] {
        player_.SurfaceSize(w, h);
        return w == 400 && h == 300;
    })) << w << "x" << h;
    player_.Stop(true);
    // The dummy driver is put back for the tests that follow.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

}  // namespace
}  // namespace quorlane
