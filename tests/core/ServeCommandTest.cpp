// quorlane-cli serve and convert --show-page as a user runs them: the printed address serves the
// page until Ctrl-C, and the page is handed to the opener.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Fixtures.h"
#include "LoopbackHttp.h"
#include "TestSupport.h"

// posix_spawn is handed environ, so the child inherits the current environment, including
// QUORLANE_OPENER when it is set just before a spawn.
extern char** environ;

namespace quorlane {
namespace {

namespace fs = std::filesystem;

// A missing file yields "", which the opener wait loop relies on.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port in http://127.0.0.1:PORT/...
int PortOf(const std::string& url)
{
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) return 0;
    return std::atoi(url.c_str() + prefix.size());
}

std::string PathOf(const std::string& url)
{
    const size_t slash = url.find('/', std::string("http://").size());
    return slash == std::string::npos ? "" : url.substr(slash);
}

// quorlane-cli running in the background, its output read line by line.
class Running {
public:
    // The child's stdout goes to a pipe and its stderr to /dev/null. argv points into args, which
    // outlives the posix_spawn call. If spawning fails, pid_ stays -1.
    explicit Running(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // The child closes its copy of the read end so that only the parent holds it.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        args.insert(args.begin(), QUORLANE_CLI);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, QUORLANE_CLI, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end; otherwise read would never see end-of-file once the
        // child exits.
        close(fds[1]);
        out_ = fds[0];
    }
    // A child still running is killed and reaped. Interrupt sets pid_ to -1 after reaping, so an
    // already ended child is not signalled again.
    ~Running()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The next line of output; empty at the end or after the time allowed.
    std::string Line(int timeoutMs = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            // A poll timeout, a poll error, or a read of 0 (the child closed its stdout) all end
            // the wait with an empty line.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Ctrl-C, then the exit status (-1 when it did not end by itself).
    int Interrupt()
    {
        kill(pid_, SIGINT);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class Serve : public ::testing::Test {
protected:
    void Put(const std::string& name, const std::string& text) { std::ofstream(dir.file(name), std::ios::binary) << text; }
    test::TempDir dir;
};

TEST_F(Serve, PrintsTheAddressFirstAndServesUntilCtrlC)
{
    Put("HowToUseFlashSWF_clip.htm", "<html>the page</html>");
    Put("clip.swf", "FWS movie");
    // The first line serve prints must be the address. Everything after it is ignored.
    Running serve({"serve", dir.file("HowToUseFlashSWF_clip.htm")});
    const std::string url = serve.Line();
    const int port = PortOf(url);
    ASSERT_GT(port, 0) << url;
    EXPECT_NE(url.find("/HowToUseFlashSWF_clip.htm"), std::string::npos) << url;

    test::Reply page = test::Request(port, "GET", PathOf(url));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>the page</html>");
    EXPECT_EQ(test::Header(page, "Content-Type"), "text/html; charset=utf-8");
    // Cutting the path after its last slash leaves "/<token>/", the folder prefix under which the
    // page's sibling clip.swf is served. The same page without the token gets 403.
    const std::string folder = PathOf(url).substr(0, PathOf(url).rfind('/') + 1);
    EXPECT_EQ(test::Request(port, "GET", folder + "clip.swf").body, "FWS movie");
    EXPECT_EQ(test::Request(port, "GET", "/HowToUseFlashSWF_clip.htm").status, 403);

    EXPECT_EQ(serve.Interrupt(), 0);
    // After Ctrl-C ends the process, the port no longer answers.
    EXPECT_FALSE(test::Request(port, "GET", PathOf(url)).answered);
}

TEST_F(Serve, UsesTheGivenPort)
{
    Put("page.htm", "x");
    // A free port: taken and let go by the system.
    int port = 0;
    {
        Running probe({"serve", dir.file("page.htm")});
        port = PortOf(probe.Line());
        ASSERT_GT(port, 0);
        EXPECT_EQ(probe.Interrupt(), 0);
    }
    Running serve({"serve", dir.file("page.htm"), "--port", std::to_string(port)});
    const std::string url = serve.Line();
    EXPECT_EQ(PortOf(url), port) << url;
    EXPECT_EQ(test::Request(port, "GET", PathOf(url)).body, "x");
    EXPECT_EQ(serve.Interrupt(), 0);
}

TEST_F(Serve, RefusesMissingPagesAndBadArguments)
{
    Put("page.htm", "x");
    struct Case {
        std::string args;
        int status;
    };
    // A missing page, or a folder given instead of a page, exits with 1. A missing page argument,
    // port 0, port 70000 (above 65535), a port with trailing letters, or an unknown flag exits
    // with 2. Stdout must stay empty in every case.
    const Case cases[] = {
        {"serve " + dir.file("missing.htm"), 1},
        {"serve " + dir.str(), 1},
        {"serve", 2},
        {"serve " + dir.file("page.htm") + " --port 0", 2},
        {"serve " + dir.file("page.htm") + " --port 70000", 2},
        {"serve " + dir.file("page.htm") + " --port 80x", 2},
        {"serve " + dir.file("page.htm") + " --colour", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::CommandResult r = test::RunCommand(std::string(QUORLANE_CLI) + " " + c.args + " 2>/dev/null");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Serve, ConvertShowPageServesTheWrittenPageAndHandsItToTheOpener)
{
    fixtures::LoadLibraries();
    fixtures::ClipSpec clipSpec = fixtures::Mp4Clip();
    clipSpec.name = "clip.mp4";
    const std::string clip = fixtures::MakeClip(dir.str(), clipSpec);
    const std::string out = dir.file("out");
    fs::create_directories(out);
    // The opener records what it was given instead of starting a browser.
    const std::string opened = dir.file("opened.txt");
    const std::string recorder = dir.file("opener.sh");
    // The opener script appends its first argument to opened.txt. owner_all makes it executable.
    Put("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    // The variable is set just before the spawn, so the child inherits it, and it is removed right
    // afterwards so later tests run without it.
    setenv("QUORLANE_OPENER", recorder.c_str(), 1);
    Running convert({"convert", "--format", "SWF", "--jobs", "1", "--out", out, "--show-page", clip});
    unsetenv("QUORLANE_OPENER");

    std::string url;
    for (std::string line = convert.Line(); !line.empty() || url.empty(); line = convert.Line()) {
        if (line.rfind("http://", 0) == 0) {
            url = line;
            break;
        }
        if (line.empty()) break;
    }
    ASSERT_NE(PortOf(url), 0) << "no address printed";
    EXPECT_NE(url.find("/HowToUseFlashSWF_clip.htm"), std::string::npos) << url;
    // The opener runs apart from the printed line, so its record is awaited for up to 100 × 50 ms.
    for (int i = 0; i < 100 && ReadFile(opened).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The opener must have received exactly the printed address, once.
    EXPECT_EQ(ReadFile(opened), url + "\n");

    test::Reply page = test::Request(PortOf(url), "GET", PathOf(url));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, ReadFile(out + "/HowToUseFlashSWF_clip.htm"));
    const std::string folder = PathOf(url).substr(0, PathOf(url).rfind('/') + 1);
    test::Reply movie = test::Request(PortOf(url), "GET", folder + "clip.swf");
    EXPECT_EQ(movie.status, 200);
    EXPECT_EQ(movie.body, ReadFile(out + "/clip.swf"));
    EXPECT_EQ(test::Header(movie, "Content-Type"), "application/x-shockwave-flash");
    EXPECT_EQ(convert.Interrupt(), 0);
}

}  // namespace
}  // namespace quorlane
