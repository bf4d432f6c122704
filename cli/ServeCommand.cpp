// quorlane-cli serve PAGE.htm [--port N]: the page over loopback http, where the Flash emulator runs.
#include "ServeCommand.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AppPaths.h"
#include "CliCommands.h"
#include "MyUtils.h"
#include "PageServer.h"

// Passed to posix_spawnp so that the opener gets this process's environment.
extern char** environ;

namespace quorlane::cli {

namespace {

// Set by the SIGINT and SIGTERM handler and polled by ServePage's loop; volatile sig_atomic_t is
// the type a handler may write.
volatile sig_atomic_t serveEnded = 0;
void OnServeEnd(int) { serveEnded = 1; }

constexpr const char* ServeUsage =
    "Usage: quorlane-cli serve [--port N] [--] PAGE.htm\n"
    "  Serves the page's folder on 127.0.0.1 (and the program's Data/ruffle/ as ruffle/), prints\n"
    "  the page's address as the first line and runs until Ctrl-C. --port: the port (default: a\n"
    "  free one). --: the next word is the page, even one beginning with -.\n";

}  // namespace

// posix_spawnp searches PATH for the program. Waiting on it reaps the child, and its exit status
// is not looked at.
void OpenInBrowser(const std::string& url)
{
    const char* opener = std::getenv("QUORLANE_OPENER");
    const std::string program = opener && *opener ? opener : "xdg-open";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "Cannot start %s; open the address above in a browser.\n", program.c_str());
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);  // xdg-open hands the page to the browser and returns
}

int ServePage(const std::string& page, int port, const std::function<void(const std::string& url)>& opened)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code forms report a missing page through the return value instead of throwing.
    if (!fs::is_regular_file(page, ec)) {
        std::fprintf(stderr, "%s: no such page\n", page.c_str());
        return 1;
    }
    // Made absolute so that a bare name such as page.htm still has a parent folder to serve.
    const fs::path path = fs::absolute(page, ec);
    const fs::path ruffle = fs::path(WideToSystem(core::DataFolder(core::AppFolder()))) / "ruffle";

    // Installed before the server's threads start, so Ctrl-C lands here and ends the wait.
    serveEnded = 0;
    struct sigaction action {};
    action.sa_handler = OnServeEnd;
    sigemptyset(&action.sa_mask);
    struct sigaction previousInt {}, previousTerm {};
    // The old handlers are saved so they can be put back after the server is gone.
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);

    int status = 0;
    {
        // The block ends the server's life before the old handlers come back.
        core::PageServer server(path.parent_path(), ruffle);
        // port is 0 unless --port was given; the usage calls that a free port.
        if (!server.Start(port)) {
            std::fprintf(stderr, "Cannot listen on 127.0.0.1 port %d\n", port);
            status = 1;
        } else {
            const std::string url = server.UrlFor(path.filename().string());
            std::printf("%s\n", url.c_str());
            std::fflush(stdout);
            // A missing emulator folder is only a warning: the page is still served.
            if (!fs::is_directory(ruffle, ec))
                std::fprintf(stderr, "The Flash emulator's files are missing (%s): the page cannot play.\n",
                             ruffle.string().c_str());
            // After the callback, the loop below checks serveEnded every 100 ms.
            if (opened) opened(url);
            while (!serveEnded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    return status;
}

// Takes one page and an optional --port. Any other word beginning with --, or a second page,
// prints the usage and exits 2.
int RunServe(const std::vector<std::string>& args)
{
    std::string page;
    int port = 0;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded) {
            if (!page.empty()) {
                std::fputs(ServeUsage, stderr);
                return 2;
            }
            page = a;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--port" && i + 1 >= args.size()) {
            std::fputs("quorlane-cli serve: --port needs a value\n", stderr);
            return 2;
        } else if (a == "--port") {
            char* end = nullptr;
            const long value = std::strtol(args[++i].c_str(), &end, 10);
            // Refuses an empty value, trailing characters such as 80x, and anything outside 1 to
            // 65535. Since 0 is refused too, port 0 is reached only by leaving --port out.
            if (*end != '\0' || end == args[i].c_str() || value < 1 || value > 65535) {
                std::fputs("--port must be a whole number from 1 to 65535\n", stderr);
                return 2;
            }
            port = static_cast<int>(value);
        } else if (a == "--help" || a == "-h") {
            std::fputs(ServeUsage, stdout);
            return 0;
        } else if (a.rfind("--", 0) == 0 || !page.empty()) {
            std::fputs(ServeUsage, stderr);
            return 2;
        } else {
            page = a;
        }
    }
    if (page.empty()) {
        std::fputs(ServeUsage, stderr);
        return 2;
    }
    // No opener is passed: serve prints the address and leaves opening it to the user.
    return ServePage(page, port, nullptr);
}

}  // namespace quorlane::cli
