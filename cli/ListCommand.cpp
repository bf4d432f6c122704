// quorlane-cli list FILE...: the rows the input list would show for the files.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "InputRows.h"
#include "MyUtils.h"
#include "Transkit.h"

namespace quorlane::cli {

// Collects file names, loads the libraries, lets InputRows decide which names become rows and
// prints those rows. Returns 0 when every name is a row or a duplicate, 1 when the libraries fail
// or any name is refused, and 2 for a usage error. A --help after -- is a file name, not the help.
int RunList(const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        if (optionsEnded) {
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;  // every later word is a file, even one beginning with -
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs("Usage: quorlane-cli list [--] FILE...\n"
                       "  one line per row of the input list: the path, \"Total Time\", \"File Size\" and the\n"
                       "  picture aspect, separated by tabs; the same path named twice is one row.\n"
                       "  Folders stand for the video and sound files in them, at every level.\n"
                       "  Exit status 1 when a file cannot be read.\n",
                       stdout);
            return 0;
        }
        // Only words beginning with -- are refused. A single-dash word such as -x, or a lone -, is
        // kept as a file name.
        if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "quorlane-cli list: unexpected argument '%s'\n", a.c_str());
            return 2;
        }
        files.push_back(a);
    }
    if (files.empty()) {
        std::fputs("Usage: quorlane-cli list FILE...\n", stderr);
        return 2;
    }
    TTranskit kit;
    if (!kit.LoadLibraries(ApplicationFolder() + L"Dll/")) {
        std::fprintf(stderr, "%s\n", kit.LastErrorMessage().c_str());
        return 1;
    }
    std::vector<core::LeftOut> unreadFolders;
    // Folders become the files inside them. A folder that cannot be read is left out here and
    // joins the refusals below, so it counts towards exit status 1.
    files = core::ExpandInputNames(files, unreadFolders);
    core::InputRows rows;
    core::InputRows::AddResult added = rows.Add(files, kit.Probe());
    // Refused and Reasons are appended in step, so Reasons[i] stays the reason for Refused[i],
    // which the loop below reads by index.
    for (const core::LeftOut& folder : unreadFolders) {
        added.Refused.push_back(folder.Name);
        added.Reasons.push_back(folder.Name + ": " + folder.Reason);
    }
    std::printf("Input File\tTotal Time\tFile Size\tPicture Aspect\n");
    for (const core::InputRow& row : rows.Rows())
        std::printf("%s\t%s\t%s\t%.2f\n", row.Info.FileName.c_str(), row.TotalTime.c_str(), row.FileSize.c_str(),
                    row.Info.PictureAspect);
    // Flushed before the stderr lines so that, on one terminal, the rows come before the
    // explanations.
    std::fflush(stdout);
    // Every name that is not a row gets a line saying why.
    for (const core::LeftOut& d : added.Duplicates) std::fprintf(stderr, "left out %s: %s\n", d.Name.c_str(), d.Reason.c_str());
    // Duplicates alone leave the exit status at 0.
    if (added.Refused.empty()) return 0;
    std::fprintf(stderr, "%s\n", core::RefusalMessage(added.Refused).c_str());
    for (size_t i = 0; i < added.Refused.size(); ++i)
        std::fprintf(stderr, "  %s: %s\n", added.Refused[i].c_str(),
                     core::WithoutFileName(added.Refused[i], added.Reasons[i]).c_str());
    return 1;
}

}  // namespace quorlane::cli
