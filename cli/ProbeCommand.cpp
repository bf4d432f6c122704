// quorlane-cli probe FILE...: the probe's records of each file as `Field: value` lines.
#include <cinttypes>
#include <cstdio>

#include "AVProbe.h"
#include "CliCommands.h"
#include "FFmpegLoader.h"
#include "MyUtils.h"

namespace quorlane::cli {
namespace {

// Two overloads: text fields print as they are, and integer fields go through PRId64 so that
// 64-bit values print whole on every platform.
void Line(const char* field, const std::string& value) { std::printf("%s: %s\n", field, value.c_str()); }
void Line(const char* field, int64_t value) { std::printf("%s: %" PRId64 "\n", field, value); }

// Needs a file loaded in probe. Prints the file record, size and stream counts, then the Video
// lines only when a video stream exists.
void PrintFile(TAVProbe& probe, const std::string& name)
{
    Line("File", name);
    const TFileStreamInfo f = probe.GetFileStreamInfo();
    Line("StartTime", f.StartTime);
    Line("Duration", f.Duration);
    Line("BitRate", f.BitRate);
    Line("Timestamp", f.Timestamp);
    Line("Year", f.Year);
    Line("Track", f.Track);
    Line("Title", f.Title);
    Line("Author", f.Author);
    Line("Copyright", f.Copyright);
    Line("Comment", f.Comment);
    Line("Album", f.Album);
    Line("Genre", f.Genre);
    Line("FileSize", probe.GetFileSize());
    Line("StreamCount", probe.StreamCount());
    Line("ProgramCount", probe.ProgramCount());
    Line("VideoStreamCount", probe.VideoStreamCount());
    Line("AudioStreamCount", probe.AudioStreamCount());
    Line("SubtitleStreamCount", probe.SubtitleStreamCount());
    Line("FirstVideoStream", probe.FirstVideoStream());
    Line("FirstAudioStream", probe.FirstAudioStream());
    Line("FirstSubtitleStream", probe.FirstSubtitleStream());
    // A negative first video stream means the file has none, so the Video lines are left out.
    if (probe.FirstVideoStream() < 0) return;
    const TVideoStreamInfo v = probe.GetVideoStreamInfo(-1);
    Line("Video.Language", v.Language);
    Line("Video.CodecDesc", v.CodecDesc);
    Line("Video.StartTime", v.StartTime);
    Line("Video.StartTimeUs", v.StartTimeUs);
    Line("Video.Duration", v.Duration);
    Line("Video.DurationUs", v.DurationUs);
    Line("Video.BitRate", v.BitRate);
    Line("Video.Height", v.Height);
    Line("Video.Width", v.Width);
    // The aspect ratio is printed as text with four decimals.
    Line("Video.AspectRatio", Format("%.4f", v.AspectRatio));
    Line("Video.PixelFormat", v.PixelFormat);
    Line("Video.FrameRateNum", v.FrameRateNum);
    Line("Video.FrameRateDen", v.FrameRateDen);
    Line("Video.Rotation", v.Rotation);
}

}  // namespace

// Probes each file in turn with one TAVProbe. A file that fails gives an error line and exit
// status 1 but does not stop the rest; usage errors give 2.
int RunProbe(const std::vector<std::string>& args)
{
    constexpr const char* ProbeUsage =
        "Usage: quorlane-cli probe [--] FILE...\n"
        "  the probe's file and first video stream records of each file as `Field: value` lines,\n"
        "  with the stream counts; a blank line between files; exit 1 when a file fails.\n"
        "  --: every later word is a file, even one beginning with -.\n";
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        if (optionsEnded) {
            files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(ProbeUsage, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "quorlane-cli probe: unknown option '%s' (a file whose name begins with - goes after --)\n%s",
                         a.c_str(), ProbeUsage);
            return 2;
        } else {
            // A lone - also lands here as a file name, since the option test needs two or more
            // characters.
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs(ProbeUsage, stderr);
        return 2;
    }
    TFFmpegLoader& loader = FFLoader();
    // The path is set only when none is set yet, so a path set earlier in the run is kept.
    if (loader.LibraryPath().empty()) loader.SetLibraryPath(ApplicationFolder() + L"Dll/");
    if (!loader.Load(ConverterLibraries)) {
        std::fprintf(stderr, "%s\n", loader.LastErrMsg().c_str());
        return 1;
    }
    int status = 0;
    TAVProbe probe;
    for (size_t i = 0; i < files.size(); ++i) {
        // The blank line comes before every file but the first, failed ones included. The flush
        // keeps stdout and stderr lines in file order.
        if (i > 0) std::printf("\n");
        std::fflush(stdout);
        if (!probe.LoadFile(SystemToWide(files[i]))) {
            std::fprintf(stderr, "%s\n", probe.LastErrMsg().c_str());
            status = 1;
            continue;
        }
        PrintFile(probe, files[i]);
        // Closed before the next LoadFile reuses the probe.
        probe.CloseFile();
    }
    return status;
}

}  // namespace quorlane::cli
