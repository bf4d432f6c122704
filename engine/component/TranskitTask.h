// A listed task of the component: the job with the option records and probe of its input. Only
// code that drives the job itself includes this; front ends stay on Transkit.h.
#pragma once

#include <atomic>
#include <memory>

#include "AVProbe.h"
#include "FFmpeg.h"
#include "TaskOptions.h"

namespace quorlane {

// A conversion task: a job, the option records its caller gave, and its own probe, which
// describes the task's opened input until the task ends.
class TFFmpeg : public TCustomFFmpeg {
public:
    TFFmpeg();
    // A running task is stopped and waited for first.
    ~TFFmpeg() override;

    std::atomic<int> Index{-1};  // list position; -1 until listed
    TInputOptions InputOptions;
    TOutputOptions OutputOptions;
    TAVProbe& Probe() { return *probe_; }

private:
    std::unique_ptr<TAVProbe> probe_;
};

}  // namespace quorlane
