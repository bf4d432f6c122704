// quorlane-cli convert: the program's conversion run (presets, naming, letterbox, example page)
// through the front-end core, N files at once.
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AppPaths.h"
#include "BitmapFile.h"
#include "CliCommands.h"
#include "ConversionRun.h"
#include "InputRows.h"
#include "JsonText.h"
#include "MyUtils.h"
#include "OutputFormats.h"
#include "OutputNaming.h"
#include "OutputPlacement.h"
#include "PresetStore.h"
#include "ServeCommand.h"
#include "TaskOptions.h"
#include "TerminalBars.h"
#include "Transkit.h"

namespace quorlane::cli {
namespace {

namespace fs = std::filesystem;
using namespace quorlane::core;

// The words FORMATS and FIRST in this text are placeholders that ConvertUsage fills from the
// output format table; the rest is printed as it stands by Usage and --help.
constexpr const char* ConvertUsageTemplate =
    "Usage: quorlane-cli convert [--format FORMAT] [--preset NAME] [--prefix P] [--postfix Q]\n"
    "                            [--no-original-name] [--date] [--separator 0-4]\n"
    "                            [--trim START_MS:LENGTH_MS] [--out DIR] [--jobs N] [--no-page]\n"
    "                            [--show-page] [--if-exists number|skip|fail] [--json]\n"
    "                            [--ext EXT] [--set Field=Value]... [--input Field=Value]...\n"
    "                            [--extra name=value]...\n"
    "                            [--snapshots DIR [--snapshot-every MS] [--snapshot-format png|bmp]]\n"
    "                            [--] FILES...\n"
    "  --format         the output format, in any case, and its preset file: FORMATS\n"
    "                   (default FIRST)\n"
    "  --preset         the preset's name (default: the first of the file)\n"
    "  --prefix, --postfix, --no-original-name, --date, --separator\n"
    "                   the output name: prefix, original name, date, postfix joined by the\n"
    "                   separator (0 \"_\", 1 \".\", 2 \",\", 3 \"-\", 4 \" \"); taken names get _1, _2 ...\n"
    "  --trim           converts LENGTH_MS milliseconds from START_MS of every file (0: to the end)\n"
    "  --out            the output folder (default: the current folder)\n"
    "  --jobs           files converted at once (default: the number of cores)\n"
    "  --no-page        writes no example page beside the first file's output\n"
    "  --if-exists      when an output name is taken: number takes the next _1, _2 ... (default);\n"
    "                   skip treats the input as done and converts only what is missing, so a\n"
    "                   batch can be run again or spread over machines sharing the output folder;\n"
    "                   fail reports the file as failed. Outputs are written under a hidden\n"
    "                   temporary name and get their final name only when finished.\n"
    "  --json           one JSON object per line on stdout for each event (queued, progress,\n"
    "                   finished, skipped, failed, stopped, warning, left_out) and a summary\n"
    "                   line with the counts (left_out: names listed twice; kept: failed files\n"
    "                   whose finished output stays under a visible name) and the exit status\n"
    "  --show-page      after the run, serves the example page on 127.0.0.1, opens it in the\n"
    "                   browser and runs until Ctrl-C\n"
    "  --ext            the output's extension, when it is not the format's: that of a format\n"
    "                   with the same codecs (swf and flv); the container follows it\n"
    "  --set, --input, --extra\n"
    "                   task option fields and option lines, applied after the preset; with\n"
    "                   --extra pass=1 or pass=2 each output gets its own two-pass log\n"
    "                   (passlogfile) in the output folder unless one is named\n"
    "  --snapshots DIR  saves a picture of the encoded video every MS milliseconds of the video\n"
    "                   (default 1000) as DIR/<input name>-000001.png, -000002.png, ...\n"
    "  --               ends the options: every later word is a file, even one beginning with -\n"
    "Ctrl-C (or SIGTERM, or SIGHUP when the terminal closes) stops the running files and deletes\n"
    "their partial outputs; a second one ends at once.\n"
    "Exit status: 0 all done, 1 a file failed, 2 usage or option error, 130 interrupted (143 on\n"
    "SIGTERM, 129 on SIGHUP).\n";

// The usage text with the formats of the table.
std::string ConvertUsage()
{
    std::string text = ConvertUsageTemplate;
    const std::pair<const char*, std::string> fills[] = {{"FORMATS", OutputFormatNames(", ")},
                                                         {"FIRST", OutputFormats().front().Name}};
    // Each placeholder is replaced everywhere it occurs, and the next search starts after the
    // inserted value, so a value that itself contains the word is not scanned again.
    for (const auto& [word, value] : fills)
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
            text.replace(at, std::strlen(word), value);
    return text;
}

// Counts the stop signals caught since RunConvert reset it; the probing loop and the wait loop
// read it to notice a stop, and it also decides between a first and a second signal.
std::atomic<int> interrupts{0};
std::atomic<int> stopSignal{0};  // the first signal that asked for the stop
// The handler touches these atomics, so they must be lock-free to be usable from a signal handler;
// the build fails otherwise.
static_assert(std::atomic<int>::is_always_lock_free);

// Runs in signal context, so it only updates lock-free atomics and may call _exit, which is
// async-signal-safe and skips destructors and stdio flushing.
void OnConvertInterrupt(int signal)
{
    int none = 0;
    // Only succeeds while stopSignal is still 0, so the first signal is kept: SIGINT then SIGTERM
    // leaves 2 stored, and the second signal ends the process with status 130.
    stopSignal.compare_exchange_strong(none, signal);
    // The first asks for a stop; a second one while stopping ends the process at once.
    if (interrupts.fetch_add(1) >= 1) _exit(128 + stopSignal.load());
}

// Ctrl-C, and the stops of timeout, systemd and schedulers (SIGTERM) and of a closed terminal
// (SIGHUP).
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Splits at the first '=', so the value may hold more: "a=b=c" gives name "a" and value "b=c".
// Text without '=' or with an empty name ("=x") is rejected; an empty value ("Format=") is
// accepted.
bool SplitAssignment(const std::string& text, std::string& name, std::string& value)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    name = text.substr(0, eq);
    value = text.substr(eq + 1);
    return true;
}

// Case-sensitive exact match on the parsed option names; used to see whether the user already gave
// pass or passlogfile.
bool HasOptionLine(const std::string& lines, const char* name)
{
    for (const TOptionLine& l : ParseOptionLines(lines))
        if (l.Name == name) return true;
    return false;
}

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127; only the C locale's
    // letters change.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A short stable tag of a path, so two inputs with one name keep apart logs.
std::string PathTag(const std::string& path)
{
    // Each byte of the path is xored into the hash, which is then multiplied with 32-bit
    // wraparound; the result is printed as eight hex digits, so the same path gives the same tag
    // on every run.
    uint32_t h = 2166136261u;
    for (unsigned char c : path) h = (h ^ c) * 16777619u;
    return Format("%08x", h);
}

// Snapshot state for --snapshots, keyed by row index; filled by the BeforeStart hook and its
// picture callback, and read by the summary after the run.
struct Snapshots {
    std::string dir;
    int everyMs = 1000;
    std::string ext = "png";
    std::map<int, std::string> base;  // per row: DIR/<name>-
    std::map<int, int> saved;         // per row; -1 after a failure was reported
    // Per row, the last sequence number tried for a file name; it keeps growing across pictures so
    // earlier names are never reused.
    std::map<int, int> number;
    // The base names handed out so far, so two inputs with the same stem get "clip" and "clip_1"
    // instead of sharing files.
    std::vector<std::string> taken;
};

// One JSON object per line: "event" first, then the fields in the order given.
class JsonLine {
public:
    // The text is kept without its closing brace, so fields can be appended in call order; Print
    // adds the brace.
    explicit JsonLine(const char* event) { text_ = "{\"event\":" + JsonQuoted(event); }
    JsonLine& Text(const char* name, const std::string& value)
    {
        text_ += Format(",\"%s\":", name) + JsonQuoted(value);
        return *this;
    }
    // The value is inserted verbatim, so the caller must pass valid JSON, such as the "%.2f"
    // number used for percent; field names are inserted unescaped and are always literals here.
    JsonLine& Raw(const char* name, const std::string& value)
    {
        text_ += Format(",\"%s\":%s", name, value.c_str());
        return *this;
    }
    JsonLine& Number(const char* name, int64_t value) { return Raw(name, std::to_string(value)); }
    // Flushed at once so a program reading the pipe gets each event as it happens, not when the
    // buffer fills.
    void Print() const
    {
        std::printf("%s}\n", text_.c_str());
        std::fflush(stdout);
    }

private:
    std::string text_;
};

// Prints the run: bars on a terminal, plain lines otherwise, or JSON lines; failures go to stderr.
class CliView : public ConversionView {
public:
    // Bars are turned off in JSON mode even on a terminal, so stdout carries nothing but JSON
    // lines.
    CliView(const InputRows& rows, bool terminal, bool json)
        : rows_(rows), terminal_(terminal && !json), json_(json), bars_(stdout) {}

    // These view hooks have no counterpart on the command line and do nothing; the output comes
    // from RowActive, RowEnded, RowWarning and RunEnded.
    void ShowRowProgress(int, const std::string&) override {}
    void ShowBar(int) override {}
    void ShowFileCaption(const std::string&) override {}
    void ShowConverting(bool) override {}
    void ShowPauseCaption(const std::string&) override {}

    void RowActive(const RowActivity& a) override
    {
        // The bar state is updated in every mode, since Say redraws active_ on a terminal and the
        // state is cheap to keep.
        BarState& bar = active_[a.Row];
        bar.percent = a.Percent;
        bar.fps = a.Fps;
        bar.etaSeconds = a.EtaSeconds;
        bar.name = fs::path(rows_[a.Row].Info.FileName).filename().string();
        if (json_) {
            JsonLine line("progress");
            // The percent goes out as a JSON number with two decimals, 37.5 becoming 37.50; fps
            // and ETA are left out when negative, which marks them as unknown.
            line.Number("row", a.Row).Text("input", rows_[a.Row].Info.FileName).Raw("percent", Format("%.2f", a.Percent));
            if (a.Fps >= 0) line.Number("fps", a.Fps);
            if (a.EtaSeconds >= 0) line.Number("eta_seconds", a.EtaSeconds);
            line.Number("size", a.Size);
            line.Print();
            return;
        }
        if (terminal_) {
            Redraw(false);
            return;
        }
        // The percent is truncated, not rounded, so 99.9 prints as 99%; an ETA of 125 seconds
        // prints as ETA 02:05.
        std::string line = Format("progress %s %d%%", rows_[a.Row].Info.FileName.c_str(), static_cast<int>(a.Percent));
        if (a.Fps >= 0) line += Format(" %d fps", a.Fps);
        if (a.EtaSeconds >= 0) line += Format(" ETA %02d:%02d", a.EtaSeconds / 60, a.EtaSeconds % 60);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void RowEnded(const RowEnd& end) override
    {
        // The row's bar is dropped and its end kept in ends_, which RunConvert reads to build the
        // summary and the exit status.
        active_.erase(end.Row);
        const std::string& input = rows_[end.Row].Info.FileName;
        const std::string output = WideToSystem(end.Output);
        ends_.push_back(end);
        if (json_) {
            // Indexed by the outcome's integer value, so the order must follow RowOutcome's
            // declaration; two entries read failed, so two different outcomes are reported to JSON
            // readers as failed.
            static const char* const events[] = {"finished", "failed", "stopped", "failed", "skipped"};
            JsonLine line(events[static_cast<int>(end.Outcome)]);
            line.Number("row", end.Row).Text("input", input);
            // Only an output that exists is named: a stopped or failed row leaves none.
            const bool exists = end.Outcome == RowOutcome::Finished || end.Outcome == RowOutcome::Skipped;
            if (exists && !output.empty()) line.Text("output", output);
            // Every outcome except Finished carries a message, including Skipped, whose message
            // says why it was skipped.
            if (end.Outcome != RowOutcome::Finished) line.Text("message", end.Message);
            if (!end.Kept.empty()) line.Text("kept", WideToSystem(end.Kept));
            line.Print();
            return;
        }
        switch (end.Outcome) {
        case RowOutcome::Finished: Say(false, Format("done %s -> %s", input.c_str(), output.c_str())); break;
        case RowOutcome::Stopped:
            // An empty LeftBehind means the partial output was deleted; otherwise the row's
            // message tells what stayed.
            Say(true, end.LeftBehind.empty() ? Format("stopped %s (partial output removed)", input.c_str())
                                             : Format("stopped %s: %s", input.c_str(), end.Message.c_str()));
            break;
        case RowOutcome::Failed:
        case RowOutcome::Refused: Say(true, Format("failed %s: %s", input.c_str(), end.Message.c_str())); break;
        case RowOutcome::Skipped: Say(false, Format("skipped %s: %s", input.c_str(), end.Message.c_str())); break;
        }
    }

    void RowWarning(int row, const std::string& text) override
    {
        if (json_) {
            JsonLine("warning").Number("row", row).Text("input", rows_[row].Info.FileName).Text("message", text).Print();
            return;
        }
        Say(true, Format("warning %s: %s", rows_[row].Info.FileName.c_str(), text.c_str()));
    }

    void RunEnded(const RunEnd& end) override
    {
        // A forced redraw, so the final state shows even if the last one came within 200 ms; the
        // page path is kept for the summary and --show-page.
        Redraw(true);
        page_ = end.Page;
    }

    // Messages of the command itself, in the same flow as the run's (on stderr beside JSON).
    void Say(bool error, const std::string& text)
    {
        // In JSON mode every message of the command goes to stderr, keeping stdout for JSON lines
        // only.
        if (json_) error = true;
        // The bars are wiped before the message and drawn again below it, so the message is not
        // overwritten by the next bar update.
        if (terminal_) bars_.Wipe();
        if (error) {
            // Stdout is flushed before writing to stderr so that, when both go to one terminal or
            // file, lines keep their order.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
        } else {
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
        }
        if (terminal_) bars_.Draw(active_);
    }

    // At most five redraws a second, unless forced.
    void Redraw(bool force)
    {
        if (!terminal_) return;
        const auto now = std::chrono::steady_clock::now();
        // Skips drawing when the last draw was under 200 ms ago, so at most five redraws a second;
        // lastDraw_ starts at the clock's epoch, so the first call always draws.
        if (!force && now - lastDraw_ < std::chrono::milliseconds(200)) return;
        lastDraw_ = now;
        bars_.Wipe();
        bars_.Draw(active_);
    }

    const std::vector<RowEnd>& Ends() const { return ends_; }
    const std::wstring& Page() const { return page_; }

private:
    // A reference: the rows must outlive the view, which RunConvert ensures by declaring rows
    // before view.
    const InputRows& rows_;
    const bool terminal_;
    const bool json_;
    TerminalBars bars_;
    std::map<int, BarState> active_;
    std::vector<RowEnd> ends_;
    std::wstring page_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// For errors in the command line itself: the reason plus the full usage text, exit status 2.
int Usage(const std::string& why)
{
    std::fprintf(stderr, "quorlane-cli convert: %s\n%s", why.c_str(), ConvertUsage().c_str());
    return 2;
}

// For errors found after parsing (preset, folder, options refused by the library): the reason
// only, also exit status 2.
int Refuse(const std::string& why)
{
    std::fprintf(stderr, "quorlane-cli convert: %s\n", why.c_str());
    return 2;
}

}  // namespace

// Parses the options, checks format, preset and options before any file is touched, builds the
// rows, runs the conversion with the CliView, then prints the summary and returns the exit status.
int RunConvert(const std::vector<std::string>& args)
{
    // Installed before anything is opened, so a stop never finds half-queued work.
    interrupts = 0;
    // Reset at each call, so a stop from an earlier call in the same process does not count.
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnConvertInterrupt;
    sigemptyset(&action.sa_mask);
    // The destructor restores the handlers that were in place before, on every return path,
    // including the early Usage and Refuse returns.
    struct Restore {
        struct sigaction old[std::size(StopSignals)];
        ~Restore()
        {
            for (size_t i = 0; i < std::size(StopSignals); ++i) sigaction(StopSignals[i], &old[i], nullptr);
        }
    } restore{};
    // Installs OnConvertInterrupt for SIGINT, SIGTERM and SIGHUP, saving each previous handler
    // into restore.
    for (size_t i = 0; i < std::size(StopSignals); ++i) sigaction(StopSignals[i], &action, &restore.old[i]);
    // 128 plus the first signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP, as the usage
    // text lists.
    const auto interruptedStatus = [] { return 128 + stopSignal.load(); };

    const OutputFormat* format = &OutputFormats().front();
    std::string presetName;
    TNamingChoice naming;
    int64_t trimStart = 0;
    int trimLength = 0;
    std::string outDir = ".";
    // hardware_concurrency may return 0 when the core count is unknown; ClampJobs gets that value
    // as it stands.
    int jobs = ClampJobs(static_cast<int>(std::thread::hardware_concurrency()));
    bool page = true;
    bool showPage = false;
    std::string ext;
    std::vector<std::pair<std::string, std::string>> outputFields, inputFields;
    std::string extraLines;
    bool formatSet = false;
    std::string formatField;
    Snapshots snapshots;
    ExistingOutput ifExists = ExistingOutput::Number;
    bool json = false;
    std::vector<std::string> inputs;

    // The options that take a value, so that a missing one is called missing.
    static const char* const valued[] = {"--format", "--preset", "--prefix", "--postfix", "--separator",
                                         "--trim", "--out", "--jobs", "--if-exists", "--snapshots",
                                         "--snapshot-every", "--snapshot-format", "--ext", "--set",
                                         "--input", "--extra"};
    // Set by "--"; from then on every word is an input file, even one that looks like an option.
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded) {
            inputs.push_back(a);
            continue;
        }
        // A valued option as the last word is refused here; every valued branch also checks
        // hasValue, so no branch reads past the end. A valued option followed by another option
        // takes it as its value: "--out --json" sets outDir to "--json".
        const bool hasValue = i + 1 < args.size();
        if (!hasValue && std::find(std::begin(valued), std::end(valued), a) != std::end(valued))
            return Usage(a + " needs a value");
        std::string name, value, error;
        // Consumes the next word and parses it; both a parse error and an out-of-range value set
        // error and return false, and the caller then returns Usage(error).
        auto number = [&](int& target, int low, int high) {
            try {
                target = StrToInt(args[++i]);
            } catch (const EConvertError& e) {
                error = a + ": " + e.what();
                return false;
            }
            if (target < low || target > high) error = Format("%s must be from %d to %d", a.c_str(), low, high);
            return target >= low && target <= high;
        };
        auto nameText = [&](std::wstring& target) {
            target = SystemToWide(args[++i]);
            // RemoveRefusedChars changes the text only when it holds a refused character, so any
            // difference means the name is refused.
            if (RemoveRefusedChars(target) == target) return true;
            error = a + " may not contain ' * / : < > ? \\ |";
            return false;
        };
        if (a == "--format" && hasValue) {
            // FindOutputFormat answers null for an unknown name, and the message lists the names
            // it accepts.
            format = FindOutputFormat(args[++i]);
            if (!format) return Usage("--format must be one of " + OutputFormatNames(", ") + ", not '" + args[i] + "'");
        } else if (a == "--preset" && hasValue) {
            presetName = args[++i];
        } else if (a == "--prefix" && hasValue) {
            if (!nameText(naming.Prefix)) return Usage(error);
        } else if (a == "--postfix" && hasValue) {
            if (!nameText(naming.Postfix)) return Usage(error);
        } else if (a == "--no-original-name") {
            naming.IncludeOriginalName = false;
        } else if (a == "--date") {
            naming.IncludeDate = true;
        } else if (a == "--separator" && hasValue) {
            if (!number(naming.Separator, 0, 4)) return Usage(error);
        } else if (a == "--trim" && hasValue) {
            // "1500:3000" gives start 1500 and length 3000; a word without a colon, a non-number
            // or a negative part gives the same usage message. The start is parsed as an int
            // before being stored in the 64-bit trimStart.
            const std::string t = args[++i];
            const size_t colon = t.find(':');
            try {
                if (colon == std::string::npos) throw EConvertError("no colon");
                const int start = StrToInt(t.substr(0, colon));
                trimLength = StrToInt(t.substr(colon + 1));
                if (start < 0 || trimLength < 0) throw EConvertError("negative");
                trimStart = start;
            } catch (const EConvertError&) {
                return Usage("--trim needs START_MS:LENGTH_MS, two whole numbers of at least 0");
            }
        } else if (a == "--out" && hasValue) {
            outDir = args[++i];
        } else if (a == "--jobs" && hasValue) {
            if (!number(jobs, 1, MaxJobs)) return Usage(error);
        } else if (a == "--no-page") {
            page = false;
        } else if (a == "--show-page") {
            showPage = true;
        } else if (a == "--if-exists" && hasValue) {
            if (!ParseExistingOutput(args[++i], ifExists)) return Usage("--if-exists must be number, skip or fail");
        } else if (a == "--json") {
            json = true;
        } else if (a == "--snapshots" && hasValue) {
            snapshots.dir = args[++i];
        } else if (a == "--snapshot-every" && hasValue) {
            // The upper bound is INT32_MAX because the value is multiplied in 64 bits at
            // BeforeStart.
            if (!number(snapshots.everyMs, 1, INT32_MAX)) return Usage(error);
        } else if (a == "--snapshot-format" && hasValue) {
            snapshots.ext = args[++i];
            if (snapshots.ext != "png" && snapshots.ext != "bmp") return Usage("--snapshot-format must be png or bmp");
        } else if (a == "--ext" && hasValue) {
            // Lowercased so "--ext FLV" matches the table's "flv".
            ext = Lower(args[++i]);  // checked against the format below
        } else if ((a == "--set" || a == "--input") && hasValue) {
            // The field is tried on a throwaway options object, so a bad name or value stops the
            // command at once; it is applied for real per file through applyFields.
            if (!SplitAssignment(args[++i], name, value)) return Usage("expected Field=Value after " + a);
            // Checked now, applied per file after the preset.
            TOutputOptions outputCheck;
            TInputOptions inputCheck;
            const bool ok = a == "--set" ? SetOutputOptionField(outputCheck, name, value, error)
                                         : SetInputOptionField(inputCheck, name, value, error);
            if (!ok) return Usage(error);
            (a == "--set" ? outputFields : inputFields).emplace_back(name, value);
            // A --set Format (any letter case) names the container, and the output extension is
            // later taken from it; the last one wins, and an empty value clears it.
            if (a == "--set" && strcasecmp(name.c_str(), "Format") == 0) {
                formatSet = !value.empty();
                formatField = value;
            }
        } else if (a == "--extra" && hasValue) {
            if (!SplitAssignment(args[++i], name, value)) return Usage("expected name=value after --extra");
            // --extra pairs become newline-separated option lines, in the order given.
            if (!extraLines.empty()) extraLines += "\n";
            extraLines += name + "=" + value;
        } else if (a == "--help" || a == "-h") {
            std::fputs(ConvertUsage().c_str(), stdout);
            return 0;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a.rfind("--", 0) == 0) {
            return Usage("unknown option '" + a + "' (a file whose name begins with - goes after --)");
        } else {
            inputs.push_back(a);
        }
    }
    // The offered list holds the extensions of every format with the same video and audio codecs,
    // the chosen format's own included; substr(1) drops the leading dot.
    if (!ext.empty()) {
        // Another format's extension whose container takes this format's codecs.
        std::string offered;
        bool known = false;
        for (const OutputFormat& f : OutputFormats()) {
            if (f.VideoCodec != format->VideoCodec || f.AudioCodec != format->AudioCodec) continue;
            const std::string e = WideToSystem(f.Extension.substr(1));
            offered += (offered.empty() ? "" : " or ") + e;
            known = known || e == ext;
        }
        if (!known) return Usage("--ext for " + format->Name + " must be " + offered + ", not '" + ext + "'");
    }
    if (inputs.empty()) return Usage("no input files");
    // Folders stand for the files in them, by the windows' rule.
    std::vector<LeftOut> unreadFolders;
    // Folders are replaced by the files in them; folders that cannot be read go into unreadFolders
    // and are reported among the refused inputs.
    inputs = ExpandInputNames(inputs, unreadFolders);

    TTranskit kit;  // loads the libraries and lends its probe to the rows
    // A library load failure ends with status 1, not 2, since the command line was fine.
    if (!kit.LoadLibraries(ApplicationFolder() + L"Dll/")) {
        std::fprintf(stderr, "%s\n", kit.LastErrorMessage().c_str());
        return 1;
    }

    // The job ignores option names it does not know, as designed; the user hears of it.
    for (const TOptionLine& line : ParseOptionLines(extraLines))
        if (!TTranskit::KnowsTaskOption(line.Name))
            std::fprintf(stderr, "quorlane-cli convert: --extra %s: no option of that name; it is ignored\n",
                         line.Name.c_str());

    // The extension follows an explicit --ext, else a --set Format, else --format.
    if (ext.empty() && formatSet) {
        // Only when no --ext was given; an empty answer means the library knows no such format.
        ext = TTranskit::FormatExtension(formatField);
        if (ext.empty()) return Refuse("Unknown output format: " + formatField + " (name the extension with --ext)");
    }
    if (ext.empty()) ext = WideToSystem(format->Extension.substr(1));

    TNamingFields fields;
    fields.OutputExt = L"." + SystemToWide(ext);
    // The date is taken once here, so every output of the run carries the same date.
    const std::wstring pattern = NamingSample(fields, naming, naming.IncludeDate ? TodayDateText() : std::wstring());
    if (ifExists == ExistingOutput::Skip) {
        const std::string problem = SkipNamingProblem(pattern, fields.NameToken, inputs);
        // Checked before any file is opened; the command is refused when SkipNamingProblem reports
        // a problem.
        if (!problem.empty()) return Refuse(problem);
    }

    // The preset, checked before anything is written.
    const std::wstring presetFile = FormatPresetFile(PresetFolder(AppFolder()), *format, PresetFileKind::Live);
    // A missing preset file ends with status 1 and the standard missing-files text, not usage
    // status 2.
    if (!WideFileExists(presetFile)) {
        std::fprintf(stderr, "%s\n", NoSupportingFilesText);
        return 1;
    }
    std::string preset;
    // Without --preset the first preset in the file is used; a file with no presets is refused.
    if (presetName.empty()) {
        const std::vector<std::string> names = ListPresets(presetFile);
        if (names.empty()) return Refuse("the preset file " + WideToSystem(presetFile) + " holds no preset");
        preset = names.front();
    } else {
        std::string error;
        if (!FindPreset(presetFile, presetName, preset, error)) return Refuse(error);
    }
    TPresetValues values;
    try {
        // A PresetError from reading the preset becomes a refusal with its message.
        values = LoadPresetValues(presetFile, preset, format->Presets);
    } catch (const PresetError& e) {
        return Refuse(e.what());
    }

    // The options as the tasks will get them, tried once on a job without files, so that a
    // refused option stops the command before any file is touched.
    auto applyFields = [&](TInputOptions& in, TOutputOptions& out) {
        // The errors are dropped because every field was already checked during parsing; output
        // fields, then input fields, then the --extra lines, so they override the preset.
        std::string error;
        for (const auto& [n, v] : outputFields) SetOutputOptionField(out, n, v, error);
        for (const auto& [n, v] : inputFields) SetInputOptionField(in, n, v, error);
        if (!extraLines.empty()) out.ExtraOptions += (out.ExtraOptions.empty() ? "" : "\n") + extraLines;
    };
    try {
        TInputOptions in;
        TOutputOptions out;
        // The dry run uses the same format options and extension as the real tasks, so
        // CheckTaskOptions refuses before any output is written.
        ApplyFormatOptions(*format, values, 1.0, SystemToWide("." + ext), out);
        applyFields(in, out);
        if (!kit.CheckTaskOptions(in, out)) return Refuse(kit.LastErrorMessage());
    } catch (const std::exception& e) {
        return Refuse(e.what());
    }

    // The output folder: made with every missing level, and it must take files.
    std::error_code ec;
    // Answers an empty string on success and the reason otherwise.
    const std::string folderProblem = PrepareOutputFolder(outDir);
    if (!folderProblem.empty()) return Refuse(folderProblem);
    if (!snapshots.dir.empty()) {
        // Errors land in ec and are not reported themselves; the is_directory check that follows
        // gives the one message.
        fs::create_directories(snapshots.dir, ec);
        if (!fs::is_directory(snapshots.dir)) return Refuse("cannot create the snapshot folder " + snapshots.dir);
    }

    // The rows: each file probed once; unreadable files are refused in one message. With skip,
    // a file whose output exists is not opened at all: its output name follows from its name.
    const std::wstring outFolder = IncludeTrailingBackslashW(SystemToWide(outDir));
    // Left empty unless --if-exists skip; then it builds each input's output name from the pattern
    // and reports Done outputs, so such a file is never opened or probed.
    std::function<bool(const std::string&)> doneAlready;
    if (ifExists == ExistingOutput::Skip)
        doneAlready = [&](const std::string& input) {
            const std::wstring output = outFolder + OutputNameFor(pattern, fields.NameToken, SystemToWide(input));
            return ExistingOutputState(output, input) == ExistingState::Done;
        };
    InputRows rows;
    std::vector<std::string> refused, reasons;
    std::vector<LeftOut> duplicates;
    // Unreadable folders go first, keeping refused and reasons aligned by index for reasonFor.
    for (const LeftOut& folder : unreadFolders) {
        refused.push_back(folder.Name);
        reasons.push_back(folder.Name + ": " + folder.Reason);
    }
    for (const std::string& input : inputs) {
        // A Ctrl-C during probing stops adding rows, and the command then returns 128 plus the
        // signal before anything is converted.
        if (interrupts.load() > 0) break;
        const InputRows::AddResult added = rows.Add({input}, kit.Probe(), doneAlready);
        refused.insert(refused.end(), added.Refused.begin(), added.Refused.end());
        reasons.insert(reasons.end(), added.Reasons.begin(), added.Reasons.end());
        duplicates.insert(duplicates.end(), added.Duplicates.begin(), added.Duplicates.end());
    }
    if (interrupts.load() > 0) return interruptedStatus();
    if (!refused.empty()) std::fprintf(stderr, "%s\n", RefusalMessage(refused).c_str());
    // Falls back to "cannot be read" when no reason was recorded for that index; WithoutFileName
    // drops the file name from the reason, since the name is printed beside it.
    auto reasonFor = [&](size_t i) {
        return i < reasons.size() && !reasons[i].empty() ? WithoutFileName(refused[i], reasons[i]) : "cannot be read";
    };
    // A name of a path listed already is converted once, and said so.
    for (const LeftOut& d : duplicates) {
        if (json)
            JsonLine("left_out").Text("input", d.Name).Text("message", d.Reason).Print();
        else
            std::printf("left out %s: %s\n", d.Name.c_str(), d.Reason.c_str());
    }
    if (json) {
        // Refused inputs are reported as failed and every row as queued before the run starts, so
        // a reader sees the whole batch first.
        for (size_t i = 0; i < refused.size(); ++i) JsonLine("failed").Text("input", refused[i]).Text("message", reasonFor(i)).Print();
        for (int r = 0; r < rows.Count(); ++r) JsonLine("queued").Number("row", r).Text("input", rows[r].Info.FileName).Print();
    }
    // The same trim is applied to every row; a length of 0 converts to the end.
    for (int r = 0; r < rows.Count(); ++r) {
        rows[r].Info.TrimStartMs = trimStart;
        rows[r].Info.TrimDurationMs = trimLength;
    }

    RunSettings settings;
    settings.Format = format->Name;
    settings.Preset = values;
    settings.NamePattern = pattern;
    settings.NameToken = fields.NameToken;
    settings.OutputExt = fields.OutputExt;
    settings.OutputFolder = outFolder;
    settings.IfExists = ifExists;
    settings.WritePage = page;
    settings.Jobs = jobs;
    settings.TemplateFolder = PresetFolder(AppFolder());
    // outFolder already ends in a separator, so the log path below is built by plain
    // concatenation.
    const std::string logFolder = WideToSystem(settings.OutputFolder);
    // Called for each task after the preset is applied; it adds the user's fields and, for
    // two-pass runs, a log name of its own.
    settings.Adjust = [&](const InputRow& row, TInputOptions& in, TOutputOptions& out) {
        applyFields(in, out);
        // Two passes of a batch: a log per input, found again by the second pass.
        if (HasOptionLine(out.ExtraOptions, "pass") && !HasOptionLine(out.ExtraOptions, "passlogfile")) {
            // The tag comes from the absolute path, so a/clip.mp4 and b/clip.mp4 get different
            // logs, such as OUT/clip-XXXXXXXX-pass with different tags; a passlogfile given by the
            // user is left alone.
            const std::string absolute = fs::absolute(row.Info.FileName, ec).string();
            out.ExtraOptions += Format("\npasslogfile=%s%s-%s-pass", logFolder.c_str(),
                                       fs::path(row.Info.FileName).stem().string().c_str(), PathTag(absolute).c_str());
        }
    };

    // Bars only when stdout is a terminal; piped output gets plain progress lines.
    CliView view(rows, isatty(STDOUT_FILENO) == 1, json);
    if (!snapshots.dir.empty()) {
        // Runs before each task starts; the row's base name is chosen only once, the first time,
        // even if the row runs more than one task.
        settings.BeforeStart = [&](int row, TTranskit& component, int task) {
            if (!snapshots.base.count(row)) {
                const std::string stem = fs::path(rows[row].Info.FileName).stem().string();
                std::string base = stem;
                for (int k = 1; std::find(snapshots.taken.begin(), snapshots.taken.end(), base) != snapshots.taken.end(); ++k)
                    base = Format("%s_%d", stem.c_str(), k);
                snapshots.taken.push_back(base);
                snapshots.base[row] = (fs::path(snapshots.dir) / (base + "-")).string();
            }
            component.SetPreviewBitmap(true);
            // The interval is passed as everyMs times 1000 in 64 bits: 1000 ms gives 1000000, with
            // no int overflow for large values.
            component.SetTaskPreviewInterval(task, int64_t(snapshots.everyMs) * 1000, true);
            // Pictures arrive on this thread while the task's worker waits.
            component.OnPreviewBitmap = [&, row](int, TBitmap* bitmap, int, int64_t) {
                // A row whose save failed has saved set to -1 and takes no more pictures.
                if (!bitmap || snapshots.saved[row] < 0) return;
                std::string name;
                // The number is raised until a name is free, so an existing file or link is never
                // overwritten.
                do name = Format("%s%06d.%s", snapshots.base[row].c_str(), ++snapshots.number[row], snapshots.ext.c_str());
                while (fs::exists(name) || fs::is_symlink(name));
                std::string error;
                // The bitmap's canvas is locked while it is written to disk.
                std::lock_guard canvas(bitmap->Canvas());
                if (SaveBitmapFile(*bitmap, name, error)) {
                    snapshots.saved[row]++;
                } else {
                    view.Say(true, Format("snapshot %s: %s", rows[row].Info.FileName.c_str(), error.c_str()));
                    snapshots.saved[row] = -1;  // said once; no more attempts for this file
                }
            };
        };
    }

    RunActions actions;
    // Used for the example page, both by the run and by --show-page.
    actions.Open = [](const std::wstring& target) { OpenInBrowser(WideToSystem(target)); };
    ConversionRun run(view, actions);
    // Nothing runs when every input was refused, left out or skipped before rows existed.
    if (rows.Count() > 0 && run.Start(rows, settings)) {
        // The callback redraws the bars and, by returning true on a caught signal, ends the wait
        // early.
        run.WaitUntilEnded([&] {
            view.Redraw(false);
            return interrupts.load() > 0;
        });
        // Still running means the wait ended on a signal: the run is stopped and waited for again
        // without a callback, and a second signal ends the process in the handler.
        if (run.Running()) {
            view.Say(true, "Stopping: the running files are stopped and their partial outputs removed "
                           "(Ctrl-C again ends at once).");
            run.Stop();
            run.WaitUntilEnded();
        }
    }

    // Refused inputs alone make the run failed, status 1.
    bool failed = !refused.empty();
    bool optionFailed = false;
    // Indexed by the outcome's integer value, like the JSON event table, with one slot per
    // outcome.
    int counts[5] = {};
    int kept = 0;  // failed rows whose finished output stays under another name
    // The summary's lines: what was made on stdout, what failed on stderr.
    std::vector<std::pair<bool, std::string>> summary;  // (on stderr, line)
    for (size_t i = 0; i < refused.size(); ++i)
        summary.emplace_back(true, Format("  %s: %s", refused[i].c_str(), reasonFor(i).c_str()));
    for (const LeftOut& d : duplicates)
        summary.emplace_back(false, Format("  %s: left out, %s", d.Name.c_str(), d.Reason.c_str()));
    for (const RowEnd& end : view.Ends()) {
        const std::string& input = rows[end.Row].Info.FileName;
        ++counts[static_cast<int>(end.Outcome)];
        // operator[] adds a 0 entry for rows without snapshots; a row whose save failed holds -1
        // and prints no line.
        if (snapshots.saved[end.Row] > 0)
            summary.emplace_back(false, Format("  %s: %d snapshot%s as %s*.%s", input.c_str(), snapshots.saved[end.Row],
                                               snapshots.saved[end.Row] == 1 ? "" : "s",
                                               snapshots.base[end.Row].c_str(), snapshots.ext.c_str()));
        if (end.Outcome == RowOutcome::Finished || end.Outcome == RowOutcome::Skipped) {
            summary.emplace_back(false, Format("  %s -> %s: %s", input.c_str(), WideToSystem(end.Output).c_str(),
                                               end.Outcome == RowOutcome::Finished ? "done" : "skipped, done already"));
            continue;
        }
        failed = true;
        if (!end.Kept.empty()) ++kept;
        // A refusal at the output stage makes the status 2, like an option error, instead of 1.
        optionFailed = optionFailed || (end.Outcome == RowOutcome::Refused && end.OutputStage);
        summary.emplace_back(true, Format("  %s: %s", input.c_str(), end.Message.c_str()));
    }
    // The page counts only if the file really exists, not just because the run named a path.
    const bool pageWritten = !view.Page().empty() && WideFileExists(view.Page());
    if (pageWritten) summary.emplace_back(false, "  example page: " + WideToSystem(view.Page()));
    if (!json) {
        // The heading goes where its lines go: stdout holds no lone "Summary:" when all failed.
        const bool anyMade = std::any_of(summary.begin(), summary.end(), [](const auto& l) { return !l.first; });
        std::fputs("Summary:\n", anyMade ? stdout : stderr);
        for (const auto& [error, text] : summary) {
            // The other stream is flushed before each line so that, on a shared terminal, the
            // lines keep their order.
            std::fflush(error ? stdout : stderr);
            std::fprintf(error ? stderr : stdout, "%s\n", text.c_str());
        }
        std::fflush(stderr);
    }
    // Priority: an interrupt gives 128 plus the signal, then an output-stage refusal gives 2, any
    // failure 1, otherwise 0.
    const int status = interrupts.load() > 0 ? interruptedStatus() : optionFailed ? 2 : failed ? 1 : 0;
    if (json) {
        JsonLine line("summary");
        line.Number("finished", counts[static_cast<int>(RowOutcome::Finished)])
            .Number("skipped", counts[static_cast<int>(RowOutcome::Skipped)])
            .Number("failed", counts[static_cast<int>(RowOutcome::Failed)] + counts[static_cast<int>(RowOutcome::Refused)] +
                                  static_cast<int64_t>(refused.size()))
            .Number("stopped", counts[static_cast<int>(RowOutcome::Stopped)])
            .Number("left_out", static_cast<int64_t>(duplicates.size()))
            .Number("kept", kept);
        if (pageWritten) line.Text("page", WideToSystem(view.Page()));
        line.Number("exit", status).Print();
    }
    std::fflush(stdout);
    // After an interrupt the page is not served; the command returns at once.
    if (interrupts.load() > 0) return interruptedStatus();
    // A page opened from file:// cannot start the Flash emulator: it is shown through the server.
    if (showPage && !view.Page().empty() && WideFileExists(view.Page()))
        ServePage(WideToSystem(view.Page()), 0, [&](const std::string& url) { actions.Open(SystemToWide(url)); });
    // The status stays the run's own, whatever the page server did.
    return status;
}

}  // namespace quorlane::cli
