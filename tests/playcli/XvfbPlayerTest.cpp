// The player in real X11 windows (run under Xvfb by `make test-xvfb`): embedded into a host's plain
// window by its id, and quorlane-cli play in its own window with the keys a user presses. What the
// windows show is read back from the X server; a marked clip's pictures carry their numbers, so a
// capture tells which picture is on screen. Set QUORLANE_SHOTS to a folder to keep the captures.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "FFPlay.h"
#include "MainThread.h"
#include "MarkedClip.h"
#include "MyUtils.h"
#include "SyncWatch.h"
#include "TestSupport.h"
#include "X11Capture.h"

// Xlib last: its macros (Status, None...) would clash with the project's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorlane::test {
namespace {

void KeepShot(const Capture& c, const std::string& name)
{
    const char* dir = std::getenv("QUORLANE_SHOTS");
    if (dir && *dir && !c.rgb.empty()) WritePng(c, std::string(dir) + "/" + name + ".png");
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last "position" line of the CLI's output so far (-1 when none).
double LastPosition(const std::string& out)
{
    double last = -1;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("position ", 0) == 0) last = std::atof(l.c_str() + 9);
    return last;
}

bool Contains(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

// Waits (serving the main-thread queue) until done() holds; false after `seconds`.
bool WaitFor(const std::function<bool()>& done, double seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    WaitServingMainThread([&] { return done() || std::chrono::steady_clock::now() >= end; });
    return done();
}

class XvfbPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!x_.Ok()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        fixtures::MarkedClipSpec clipSpec;
        clipSpec.width = 480;
        clipSpec.height = 270;
        clipSpec.seconds = 8;
        clip_ = fixtures::MakeMarkedClip(dir_.str(), clipSpec);
    }

    TempDir dir_;
    X11Display x_;
    std::string clip_;
};

TEST_F(XvfbPlayer, EmbeddedPlayerShowsTheMovingPictureInTheHostWindow)
{
    const unsigned long host = x_.CreateWindow(480, 270);
    // What the handler notes outlives the player.
    std::mutex m;
    double position = -1;
    TFFPlayer player;
    ASSERT_TRUE(player.AVLibLoaded() || player.LoadAVLib(SystemToWide(DllDir()))) << player.LastErrMsg();
    player.OnPosition = [&](TCustomPlayer*, int64_t pts) {
        std::lock_guard<std::mutex> lock(m);
        position = pts / 1e6;
    };
    auto at = [&] {
        std::lock_guard<std::mutex> lock(m);
        return position;
    };
    ASSERT_TRUE(player.Open(SystemToWide(clip_), host)) << player.LastErrMsg();
    ASSERT_TRUE(WaitFor([&] { return at() >= 1.5; })) << "no position past 1.5 s";
    const Capture first = x_.Grab(host);
    const double firstAt = at();
    ASSERT_TRUE(WaitFor([&] { return at() >= firstAt + 0.5; }));
    const Capture second = x_.Grab(host);
    // The surface took the host's size.
    int surfaceWidth = 0, surfaceHeight = 0;
    player.SurfaceSize(surfaceWidth, surfaceHeight);
    EXPECT_EQ(surfaceWidth, 480);
    EXPECT_EQ(surfaceHeight, 270);
    EXPECT_EQ(player.ScreenWidth(), 480);
    EXPECT_EQ(player.ScreenHeight(), 270);
    player.Stop(true);
    KeepShot(first, "embedded-1");
    KeepShot(second, "embedded-2");
    ASSERT_EQ(first.width, 480);
    EXPECT_GT(first.MeanBrightness(), 30) << "the host window is black";
    const int a = first.MarkedNumber(), b = second.MarkedNumber();
    EXPECT_GE(a, 25) << "no clean picture of the clip in the host window";
    EXPECT_GT(b, a) << "the picture does not move";
}

// Runs quorlane-cli play in the background; its stdout lands in a file the test reads as it grows.
class CliProcess {
public:
    // sound: the disk driver's file (a FIFO someone reads, or by default a file of its own).
    CliProcess(const TempDir& dir, const std::string& args, const std::string& sound = {})
        : out_(dir.file("cli.out")), sound_(sound.empty() ? dir.file("cli.raw") : sound)
    {
        const std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + sound_ + "' timeout -s KILL 120 " QUORLANE_CLI
                                    " play " + args + " >'" + out_ + "' 2>'" + dir.file("cli.err") + "'";
        thread_ = std::thread([this, command] {
            const int status = std::system(command.c_str());
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            done_ = true;
        });
    }
    ~CliProcess()
    {
        if (thread_.joinable()) thread_.join();
    }
    std::string Output() const { return ReadFile(out_); }
    bool Done() const { return done_; }
    int Wait()
    {
        thread_.join();
        return exit_;
    }
    std::vector<int16_t> Sound() const
    {
        const std::string raw = ReadFile(sound_);
        std::vector<int16_t> s(raw.size() / 2);
        if (!s.empty()) std::memcpy(s.data(), raw.data(), s.size() * 2);
        return s;
    }

private:
    std::string out_, sound_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> exit_{-1};
};

void PressKey(void* display, unsigned long window, KeySym key)
{
    Display* d = static_cast<Display*>(display);
    XKeyEvent e{};
    e.display = d;
    e.window = window;
    e.root = DefaultRootWindow(d);
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(d, key);
    for (int type : {KeyPress, KeyRelease}) {
        e.type = type;
        XSendEvent(d, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    }
    XFlush(d);
}

TEST_F(XvfbPlayer, CliWindowShowsThePictureAndTheDeviceGetsTheSound)
{
    CliProcess cli(dir_, "'" + clip_ + "' --size 480x270");
    // SDL may make its window again for the renderer: the window is looked for once pictures play.
    // Past the flash of second 2, so the capture shows the moving square.
    ASSERT_TRUE(WaitFor([&] { return cli.Done() || LastPosition(cli.Output()) >= 2.3; })) << cli.Output();
    const unsigned long window = x_.FindWindow(480, 270);
    ASSERT_NE(window, 0u) << "no 480x270 window\n" << cli.Output();
    const Capture shot = x_.Grab(window);
    KeepShot(shot, "cli-window");
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_GE(shot.MarkedNumber(), 55) << "no clean picture of the clip in the window";
    EXPECT_GT(shot.MeanBrightness(), 30) << "the window is black";
    const std::vector<int16_t> sound = cli.Sound();
    const std::vector<int64_t> clicks = fixtures::ClickStarts(sound.data(), static_cast<int64_t>(sound.size() / 2), 2);
    EXPECT_EQ(clicks.size(), 8u) << "one click a second of the 8 s clip";
    for (size_t i = 1; i < clicks.size(); ++i) EXPECT_NEAR(clicks[i] - clicks[i - 1], 44100, 44) << "click " << i;
}

// Each key must show its effect within a few seconds: a key that is lost would otherwise only
// show when the clip has played to its end.
TEST_F(XvfbPlayer, CliAnswersSpaceArrowsAndQ)
{
    fixtures::MarkedClipSpec clipSpec;
    clipSpec.name = "long.mp4";
    clipSpec.seconds = 25;
    const std::string clip = fixtures::MakeMarkedClip(dir_.str(), clipSpec);
    CliProcess cli(dir_, "'" + clip + "' --size 320x180");
    ASSERT_TRUE(WaitFor([&] { return cli.Done() || LastPosition(cli.Output()) >= 0.5; })) << cli.Output();
    const unsigned long window = x_.FindWindow(320, 180);
    ASSERT_NE(window, 0u) << "no 320x180 window\n" << cli.Output();
    std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(d, nullptr);
    const auto seenSoon = [&](const std::function<bool(const std::string&)>& effect) {
        WaitFor([&] { return cli.Done() || effect(cli.Output()); }, 8);
        return effect(cli.Output());
    };
    // A picture already due may still be reported between the two states.
    const auto playsAgain = [](const std::string& out) {
        const size_t paused = out.find("state Pause\n");
        return paused != std::string::npos && out.find("state Play\n", paused) != std::string::npos;
    };

    PressKey(d.get(), window, XK_space);
    ASSERT_TRUE(seenSoon([](const std::string& out) { return Contains(out, "state Pause\n"); })) << cli.Output();
    PressKey(d.get(), window, XK_space);
    ASSERT_TRUE(seenSoon(playsAgain)) << cli.Output();
    // Ten seconds on: further than the clip plays in the time allowed.
    const double beforeRight = LastPosition(cli.Output());
    PressKey(d.get(), window, XK_Right);
    ASSERT_TRUE(seenSoon([&](const std::string& out) { return LastPosition(out) >= beforeRight + 9.0; })) << cli.Output();
    // Back ten seconds: positions go back only after a seek.
    PressKey(d.get(), window, XK_Left);
    ASSERT_TRUE(seenSoon([](const std::string& out) { return LastPosition(out) < 8.0; })) << cli.Output();
    PressKey(d.get(), window, XK_q);
    ASSERT_TRUE(seenSoon([](const std::string& out) { return Contains(out, "state Ready\n"); })) << cli.Output();
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    const std::string out = cli.Output();
    EXPECT_FALSE(Contains(out, "state End")) << out;
    EXPECT_EQ(out.substr(out.size() - std::strlen("state Ready\n")), "state Ready\n") << out;
}


// Sound and picture meet where they are seen and heard: the window's pixels on the X server and
// the samples as the disk driver writes them. 22.05 kHz mono, whose device buffers last longest.
TEST_F(XvfbPlayer, CliSoundAndPictureMeetWhereSeenAndHeard)
{
    fixtures::MarkedClipSpec clipSpec;
    clipSpec.name = "sync.mkv";
    clipSpec.audioCodec = "pcm_s16le";  // no encoder delay: the file itself is in step
    clipSpec.sampleRate = 22050;
    clipSpec.channels = 1;
    clipSpec.width = 320;
    clipSpec.height = 180;
    clipSpec.seconds = 9;
    const std::string clip = fixtures::MakeMarkedClip(dir_.str(), clipSpec);
    SoundWatch sound(dir_.file("device.fifo"), clipSpec.sampleRate, clipSpec.channels);
    PictureWatch picture(clipSpec.width, clipSpec.height);
    CliProcess cli(dir_, "'" + clip + "' --size 320x180", dir_.file("device.fifo"));
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    const SyncFigures f = PairUp(picture.Flashes(), sound.Clicks());
    std::printf("sound and picture, 22.05 kHz mono: %s\n", f.Describe().c_str());
    ASSERT_GE(f.offsets.size(), 7u) << "flashes seen " << picture.Flashes().size() << ", clicks heard "
                                    << sound.Clicks().size() << ", window reads " << picture.Looks();
    // One pair may fall out when the machine is busy (a picture drawn late); the median may not.
    EXPECT_GE(f.insideR37, static_cast<int>(f.offsets.size()) - 1) << f.Describe();
    EXPECT_LE(f.median, 15) << f.Describe();
    EXPECT_GE(f.median, -45) << f.Describe();
}

// Playing from a position shows the picture there first: not even a flash of the file's start.
TEST_F(XvfbPlayer, CliSeekShowsNothingBeforeThePosition)
{
    fixtures::MarkedClipSpec clipSpec;
    clipSpec.name = "seek.mp4";
    clipSpec.width = 320;
    clipSpec.height = 180;
    clipSpec.seconds = 10;
    const std::string clip = fixtures::MakeMarkedClip(dir_.str(), clipSpec);
    for (int round = 0; round < 3; ++round) {
        std::vector<int> numbers;
        {
            CliProcess cli(dir_, "'" + clip + "' --seek 7.3 --for 0.6 --size 320x180");
            unsigned long window = 0;
            while (!cli.Done()) {
                if (!window) window = x_.FindWindow(320, 180);
                if (!window) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                const int n = x_.Grab(window).MarkedNumber();
                if (n >= 0 && (numbers.empty() || numbers.back() != n)) numbers.push_back(n);
            }
            EXPECT_EQ(cli.Wait(), 0) << cli.Output();
        }
        ASSERT_FALSE(numbers.empty()) << "no picture read in round " << round;
        std::string seen;
        for (int n : numbers) seen += " " + std::to_string(n);
        // 7.3 s at 25 pictures a second: the first picture at or after it is number 183.
        EXPECT_EQ(numbers.front(), 183) << "pictures shown:" << seen;
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "pictures shown:" << seen;
    }
}

// At the end of a desktop session the X server goes away as SIGTERM comes: play ends as it was
// told (143), or as a lost display ends it (1), and never by a crash.
TEST_F(XvfbPlayer, CliEndsCleanlyWhenTheDisplayGoesAwayWithSigterm)
{
    fixtures::MarkedClipSpec clipSpec;
    clipSpec.name = "session.mp4";
    clipSpec.seconds = 20;
    const std::string clip = fixtures::MakeMarkedClip(dir_.str(), clipSpec);
    for (int round = 0; round < 6; ++round) {
        // A display of its own, which this test ends; it writes its number into a file.
        const std::string numberFile = dir_.file("display.txt");
        std::remove(numberFile.c_str());
        const pid_t server = fork();
        if (server == 0) {
            const int fd = ::open(numberFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const std::string fdText = std::to_string(fd);
            if (!freopen("/dev/null", "w", stderr)) _exit(126);
            execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(WaitFor([&] { return ReadFile(numberFile).find('\n') != std::string::npos; }, 30)) << "no Xvfb";
        const std::string number = ReadFile(numberFile);
        const std::string display = ":" + number.substr(0, number.find('\n'));
        const std::string out = dir_.file("session.out");
        const pid_t cli = fork();
        if (cli == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            if (!freopen(out.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            execl(QUORLANE_CLI, QUORLANE_CLI, "play", clip.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(WaitFor([&] { return LastPosition(ReadFile(out)) >= 0.3 + 0.1 * round; }, 60)) << ReadFile(out);
        kill(server, SIGTERM);
        kill(cli, SIGTERM);
        int status = 0;
        waitpid(cli, &status, 0);
        waitpid(server, nullptr, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": ended by signal " << WTERMSIG(status) << "\n"
                                       << ReadFile(out);
        EXPECT_TRUE(WEXITSTATUS(status) == 143 || WEXITSTATUS(status) == 1)
            << "round " << round << ": exit " << WEXITSTATUS(status);
    }
}

}  // namespace
}  // namespace quorlane::test
