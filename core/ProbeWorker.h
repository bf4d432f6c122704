// Probes the files being added on a thread of its own, so a slow network file or a stuck mount
// holds up only that thread and never the window. Results are taken on the caller's thread in
// the order of the names.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "InputRows.h"

namespace quorlane::core {

class ProbeWorker {
public:
    struct Result {
        std::string FileName;
        ProbedRow Probed;
    };

    // `waker` runs on the worker thread after each result is ready (the window posts a wake-up).
    explicit ProbeWorker(std::function<void()> waker);
    // Cancels and waits for the worker while it ends within a bound (serving main-thread calls);
    // a worker stuck in a file it opened is left to end by itself and reports to nobody.
    ~ProbeWorker();
    ProbeWorker(const ProbeWorker&) = delete;
    ProbeWorker& operator=(const ProbeWorker&) = delete;

    // Probes the names in order; `listed` holds the resolved paths of the files listed already,
    // which are not probed and come back as Listed. Refused while a batch is going on.
    bool Start(std::vector<std::string> names, std::set<std::string> listed);
    // No further name is probed and results not taken yet are dropped; the batch is over at once.
    void Cancel();
    // The results ready so far, in the order of the names.
    std::vector<Result> Take();
    // True once every name has a result (or the batch was cancelled) and the results were taken.
    bool Idle() const;

    // How long the destructor waits for a worker that is still in a file.
    static constexpr std::chrono::milliseconds JoinBound{500};

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorlane::core
