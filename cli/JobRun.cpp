// The running mode of `quorlane-cli job`: runs the prepared job on this thread, shows its
// progress (a bar on a terminal, one line per report otherwise), prints the final statistics and
// turns the outcome into the exit status. SIGINT, SIGTERM and SIGHUP ask the job to stop; an
// interrupted or failed run removes the files it created, and says so when one cannot go.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "CliCommands.h"
#include "DecoderThreads.h"
#include "FFmpeg.h"
#include "UnicodeProtocol.h"

namespace quorlane::cli {

namespace {

// The job a stop signal stops; the handler only stores into lock-free atomics.
std::atomic<TCustomFFmpeg*> InterruptedJob{nullptr};
std::atomic<int> CaughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void StopOnSignal(int signal)
{
    int none = 0;
    CaughtSignal.compare_exchange_strong(none, signal);
    if (TCustomFFmpeg* job = InterruptedJob.load()) job->StopRequested.store(true);
}

// Expected output length in ms: the job's own, else what is left of the first input.
int64_t ExpectedDurationMs(const TCustomFFmpeg& job)
{
    if (job.RecordingTimeMs > 0) return job.RecordingTimeMs;
    int64_t total = job.input_count > 0 && job.input_contexts[0] ? job.input_contexts[0]->duration : AV_NOPTS_VALUE;
    if (total == AV_NOPTS_VALUE || total <= 0) return 0;
    total -= job.start_time;
    if (job.recording_time != INT64_MAX && job.recording_time < total) total = job.recording_time;
    return total > 0 ? total / 1000 : 0;
}

}  // namespace

struct JobStopSignals::Saved {
    struct sigaction old[std::size(StopSignals)];
};

JobStopSignals::JobStopSignals() : saved_(std::make_unique<Saved>())
{
    CaughtSignal.store(0);
    struct sigaction action {};
    action.sa_handler = StopOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(StopSignals); ++i) sigaction(StopSignals[i], &action, &saved_->old[i]);
}

JobStopSignals::~JobStopSignals()
{
    InterruptedJob.store(nullptr);
    for (size_t i = 0; i < std::size(StopSignals); ++i) sigaction(StopSignals[i], &saved_->old[i], nullptr);
}

int JobStopSignals::Caught() { return CaughtSignal.load(); }

int RunPreparedJob(TCustomFFmpeg& job)
{
    const bool terminal = isatty(fileno(stderr)) != 0;
    const int64_t expected = ExpectedDurationMs(job);
    bool reported = false;
    job.OnRunProgress = [&](TCustomFFmpeg&, int frame, int fps, int currentMs, float quality, float bitRate,
                            int64_t size, int) {
        char line[256];
        std::snprintf(line, sizeof line, "frame=%5d fps=%3d q=%4.1f size=%8lldkB time=%0.2f bitrate=%6.1fkbits/s",
                      frame, fps, quality, static_cast<long long>(size / 1024), currentMs / 1000.0, bitRate);
        if (terminal) {
            constexpr int Width = 30;
            const double part = expected > 0 ? std::min(1.0, currentMs / static_cast<double>(expected)) : 0.0;
            const int filled = static_cast<int>(part * Width);
            std::fprintf(stderr, "\r[%s%s] %3d%% %s", std::string(filled, '#').c_str(),
                         std::string(Width - filled, '.').c_str(), static_cast<int>(part * 100), line);
        } else {
            std::fprintf(stderr, "%s\n", line);
        }
        std::fflush(stderr);
        reported = true;
    };

    // A plain job is a lone task: its decoders may use every core.
    job.DecoderThreads = SpareDecoderThreads(1);
    // A stopped run's outputs are removed below, so the job need not finish them.
    job.DiscardOnStop = true;

    // The files this run creates; an interrupted or failed run removes them, as `convert` does.
    std::vector<std::string> outputs;
    for (int i = 0; i < job.output_count && i < MAX_FILES; ++i) {
        const AVFormatContext* oc = job.output_contexts[i];
        if (!oc || !oc->url || (oc->oformat && (oc->oformat->flags & AVFMT_NOFILE))) continue;
        std::string path = oc->url;
        if (IsUnicodeLibraryName(path)) path.erase(0, UnicodePrefixLength);
        if (std::find(outputs.begin(), outputs.end(), path) == outputs.end()) outputs.push_back(path);
    }

    InterruptedJob.store(&job);
    // A signal that came while the job was being prepared stops it before it starts.
    if (JobStopSignals::Caught() == 0) job.Start(false, tpNormal);
    InterruptedJob.store(nullptr);
    if (reported && terminal) std::fputc('\n', stderr);

    const int signal = JobStopSignals::Caught();
    const bool stopped = signal != 0 || job.StopRequested;
    if (job.ErrorOccurred || stopped || !job.Finished)
        for (const std::string& path : outputs) {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(path.c_str()) != 0)
                std::fprintf(stderr, "quorlane-cli job: the partial output %s could not be removed: %s\n", path.c_str(),
                             std::strerror(errno));
        }
    // The failure's text already reached stderr through the engine log, which lets it through at
    // every level.
    if (job.ErrorOccurred) return 1;
    // The final statistics are the job's own last log lines.
    if (stopped) return 128 + (signal != 0 ? signal : SIGINT);
    return job.Finished ? 0 : 1;
}

}  // namespace quorlane::cli
