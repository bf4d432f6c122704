// quorlane-cli job [--dump] ARGS...: one conversion job with the classic option syntax.
//   -name value   an option ("-name" alone for switches, flags and value-less options)
//   -i FILE       opens an input
//   any other word is an output file; after "--" every word is
// --dump prints the job's option fields as `field = value` lines instead of running.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "FFmpeg.h"
#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"

namespace quorlane::cli {
namespace {

constexpr const char* JobUsage =
    "Usage: quorlane-cli job [--dump] [-name [value]]... [-i INPUT]... OUTPUT... [--] [OUTPUT...]\n"
    "  one conversion job with the classic option syntax, the options acting in order:\n"
    "  -name value     an option (switches and flags such as -an take no value)\n"
    "  -i FILE         opens an input\n"
    "  any other word  an output file, with the options given before it\n"
    "  --              ends the options: every later word is an output file, even one\n"
    "                  beginning with -\n"
    "  --dump          (first) prints the job's option fields as `field = value` lines instead\n"
    "                  of running\n"
    "Example:\n"
    "  quorlane-cli job -i IN.mp4 -s 320x240 -b 400000 -r 25 -vcodec flv -acodec libmp3lame \\\n"
    "                   -ab 64000 -ar 22050 -ac 1 OUT.flv\n"
    "An option name the job does not know is ignored, with a warning. Ctrl-C (or SIGTERM, or\n"
    "SIGHUP) stops the run and removes its unfinished outputs.\n"
    "Exit status: 0 done, 1 failed, 2 option error, 130 interrupted (143 on SIGTERM, 129 on\n"
    "SIGHUP).\n";

}  // namespace

int RunJob(const std::vector<std::string>& args)
{
    bool dump = false;
    size_t first = 0;
    if (!args.empty() && args[0] == "--dump") {
        dump = true;
        first = 1;
    }
    for (size_t i = first; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == "--help") {
            std::fputs(JobUsage, stdout);
            return 0;
        }
    // Before any file is opened: a stop signal never leaves an output behind.
    JobStopSignals signals;
    TFFmpegLoader& loader = FFLoader();
    if (loader.LibraryPath().empty()) loader.SetLibraryPath(ApplicationFolder() + L"Dll/");
    if (!loader.Load(ConverterLibraries)) {
        std::fprintf(stderr, "%s\n", loader.LastErrMsg().c_str());
        return 1;
    }
    // Engine log lines (warnings, "Do nothing: option - ...", lists) go to stderr.
    FFLogger().SetOnLog([](const void*, uint32_t, TLogLevel, const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    });

    TCustomFFmpeg job;
    job.Reset();
    try {
        bool optionsEnded = false;
        for (size_t i = first; i < args.size(); ++i) {
            const std::string& word = args[i];
            if (!optionsEnded && word == "--") {
                optionsEnded = true;
                continue;
            }
            if (!optionsEnded && word.size() > 1 && word[0] == '-') {
                const std::string name = word.substr(1);
                if (name == "i") {
                    if (i + 1 >= args.size()) throw FFmpegException("-i needs a file name");
                    // A file that cannot be opened is a failed file, not a usage error.
                    if (!job.OpenInput(SystemToWide(args[++i]))) {
                        std::fprintf(stderr, "%s\n", job.ErrorText.c_str());
                        return 1;
                    }
                    continue;
                }
                std::string value;
                if (TCustomFFmpeg::OptionTakesValue(name)) {
                    if (i + 1 >= args.size()) throw FFmpegException(Format("Option -%s needs a value", name.c_str()));
                    value = args[++i];
                }
                // The job ignores names it does not know, as designed; the user hears of it.
                if (!job.KnowsOption(name))
                    std::fprintf(stderr, "quorlane-cli job: -%s: no option of that name; it is ignored\n", name.c_str());
                job.ApplyOption(name, value);
            } else {
                job.OpenOutputFile(word);
            }
        }
    } catch (const FFmpegException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (dump) {
        std::fputs(DumpOptionFields(job).c_str(), stdout);
        return 0;
    }
    return RunPreparedJob(job);
}

}  // namespace quorlane::cli
