// The subcommands of quorlane-cli; each returns the process exit status.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorlane {
class TCustomFFmpeg;
}

namespace quorlane::cli {

inline constexpr const char* Version = "2.0";

int RunLibs(const std::vector<std::string>& args);
int RunConvert(const std::vector<std::string>& args);
int RunJob(const std::vector<std::string>& args);
int RunList(const std::vector<std::string>& args);
// Runs a job whose inputs and outputs are open (JobRun.cpp); answers the exit status.
int RunPreparedJob(TCustomFFmpeg& job);
// While it lives, SIGINT, SIGTERM and SIGHUP ask `job`'s run to stop instead of ending the
// process (JobRun.cpp); made before any file is opened.
class JobStopSignals {
public:
    JobStopSignals();
    ~JobStopSignals();
    JobStopSignals(const JobStopSignals&) = delete;
    JobStopSignals& operator=(const JobStopSignals&) = delete;
    // The first signal caught, 0 when none.
    static int Caught();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};
int RunPlay(const std::vector<std::string>& args);
int RunProbe(const std::vector<std::string>& args);
int RunPresets(const std::vector<std::string>& args);
int RunServe(const std::vector<std::string>& args);

}  // namespace quorlane::cli
