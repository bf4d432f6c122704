// quorlane-cli libs [--dir DIR] [-v]: load both library sets and report.
#include <cstdio>

#include "CliCommands.h"
#include "FFmpegLoader.h"
#include "LibraryVersions.h"
#include "MyUtils.h"

namespace quorlane::cli {
namespace {

// Splits a packed version into major (bits above 16), minor (next byte) and patch (low byte);
// 0x3A0C64 prints 58.12.100.
void PrintVersion(const char* name, unsigned v)
{
    std::printf("%s %u.%u.%u\n", name, v >> 16, (v >> 8) & 0xFF, v & 0xFF);
}

}  // namespace

int RunLibs(const std::vector<std::string>& args)
{
    std::wstring folder = ApplicationFolder() + L"Dll/";
    bool verbose = false;
    constexpr const char* LibsUsage =
        "Usage: quorlane-cli libs [--dir DIR] [-v]\n"
        "  loads the converter's and the player's libraries (default folder: the program's Dll/)\n"
        "  and prints \"ok\" or why loading failed; -v also prints the libraries' versions.\n"
        "  Exit status: 0 loaded, 1 not, 2 usage error.\n";
    // Words are read in order, so a later --dir overrides an earlier one, and --help exits at once
    // only if no bad word comes before it.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 >= args.size()) {
            std::fputs("quorlane-cli libs: --dir needs a value\n", stderr);
            return 2;
        } else if (args[i] == "--dir") {
            folder = SystemToWide(args[++i]);
        } else if (args[i] == "-v" || args[i] == "--verbose") {
            verbose = true;
        } else if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(LibsUsage, stdout);
            return 0;
        } else if (args[i] == "--" && i + 1 == args.size()) {
            break;  // takes no file, but ends its options like every command
        } else {
            std::fprintf(stderr, "quorlane-cli libs: unexpected argument '%s'\n%s", args[i].c_str(), LibsUsage);
            return 2;
        }
    }
    TFFmpegLoader& loader = FFLoader();
    // Set every time, so this command tests exactly the chosen folder.
    loader.SetLibraryPath(folder);
    // The player set is tried only if the converter set loaded; the failure text goes to stdout
    // with exit status 1.
    if (!loader.Load(ConverterLibraries) || !loader.Load(PlayerLibraries)) {
        std::printf("%s\n", loader.LastErrMsg().c_str());
        return 1;
    }
    std::printf("ok\n");
    if (verbose) {
        // Versions are listed only once both sets have loaded.
        for (const TLibraryVersion& v : LoadedLibraryVersions()) PrintVersion(v.Name.c_str(), v.Version);
    }
    return 0;
}

}  // namespace quorlane::cli
