// quorlane-cli: the engine without windows, for scripts, servers and tests.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "EngineRuntime.h"

namespace {

// Printed to stdout for --help, -h or help, and to stderr when no command or an unknown one is
// given.
constexpr const char* Usage =
    "Usage: quorlane-cli COMMAND [ARGS...]\n"
    "\n"
    "Commands:\n"
    "  libs [--dir DIR] [-v]   load the converter and player libraries (default folder: the\n"
    "                          program's Dll/) and print \"ok\" or why loading failed\n"
    "  list FILE...            the rows the input list would show: path, total time, size and\n"
    "                          picture aspect; exit 1 when a file cannot be read\n"
    "  convert [--format SWF|FLV] [--preset NAME] [--out DIR] [--jobs N] [naming, trim and\n"
    "          option flags] [--] FILES...\n"
    "                          the program's conversion run: preset, letterbox, output names,\n"
    "                          example page; N files at once (convert --help)\n"
    "  job [--dump] ARGS...    one conversion job with the classic option syntax (-name value,\n"
    "                          -i FILE, output files); --dump prints the job's option fields\n"
    "  probe [--] FILE...      the probe's file and first video stream records as Field: value\n"
    "                          lines, with the stream counts; exit 1 when a file fails\n"
    "  presets [--format SWF|FLV]\n"
    "                          the format's presets in file order with their seven values\n"
    "  play FILE [--seek SECONDS] [--volume 0-128] [--mute] [--for SECONDS] [--size WxH]\n"
    "                          plays the file in a window of its own (space pauses, the arrows\n"
    "                          seek 10 s, q stops), printing state and position lines\n"
    "  serve PAGE.htm [--port N]\n"
    "                          serves the page's folder on 127.0.0.1 so the page plays in a\n"
    "                          browser; prints the page's address first, runs until Ctrl-C\n"
    "  --help                  this text; COMMAND --help tells more of each command\n"
    "  --version               the program's version\n"
    "\n"
    "In every command, -- ends the options: the words after it are files, even those beginning\n"
    "with -.\n"
    "Exit status: 0 done, 1 a file or library failed, 2 usage or option error, 130 interrupted\n"
    "(convert and job: 143 on SIGTERM, 129 on SIGHUP).\n";

}  // namespace

// Takes the first word as the command and passes the rest to its Run function, whose return value
// becomes the exit status.
int main(int argc, char** argv)
{
    // The environment's locale governs character handling such as multibyte file names, while
    // LC_NUMERIC alone is set back to C.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");  // the libraries read and write numbers in the C form
    // runtime lives for the whole command: it is built before any command runs and destroyed after
    // that command returns.
    quorlane::EngineRuntime runtime;
    std::vector<std::string> args(argv + 1, argv + argc);
    // No command at all is a usage error, with status 2.
    if (args.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const std::string command = args.front();
    // The command word is removed, so each Run function sees only its own arguments.
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Usage, stdout);
        return 0;
    }
    // --version is recognised only as the command word.
    if (command == "--version") {
        std::printf("quorlane-cli %s\n", quorlane::cli::Version);
        return 0;
    }
    // Commands match by exact word, so a shortened one such as lis reaches the unknown-command
    // error.
    if (command == "libs") return quorlane::cli::RunLibs(args);
    if (command == "convert") return quorlane::cli::RunConvert(args);
    if (command == "serve") return quorlane::cli::RunServe(args);
    if (command == "job") return quorlane::cli::RunJob(args);
    if (command == "list") return quorlane::cli::RunList(args);
    if (command == "probe") return quorlane::cli::RunProbe(args);
    if (command == "presets") return quorlane::cli::RunPresets(args);
#ifdef QUORLANE_HAS_PLAYER
    // play exists only in builds with QUORLANE_HAS_PLAYER; elsewhere the word falls through to the
    // unknown-command error.
    if (command == "play") return quorlane::cli::RunPlay(args);
#endif
    std::fprintf(stderr, "quorlane-cli: unknown command '%s'\n\n%s", command.c_str(), Usage);
    return 2;
}
