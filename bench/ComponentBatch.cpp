// The batch benchmark's reference: the same tasks `quorlane-cli convert --format SWF --preset
// "Web 320x240"` sets up, given straight to the engine component with StartTasks(N).
//   quorlane-bench-component-batch OUTDIR JOBS FILES...
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "EngineRuntime.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "TaskOptions.h"
#include "Transkit.h"

int main(int argc, char** argv)
{
    using namespace quorlane;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTDIR JOBS FILES...\n", argv[0]);
        return 2;
    }
    // The runtime is declared before the kit, so it is destroyed after it.
    EngineRuntime runtime;
    TTranskit kit;
    if (!kit.LoadLibraries(ApplicationFolder() + L"Dll/")) {
        std::fprintf(stderr, "%s\n", kit.LastErrorMessage().c_str());
        return 1;
    }
    std::atomic<bool> allEnded{false};
    std::atomic<int> failed{0};
    // A negative index marks the end of the whole batch; any task that ends without finishing is
    // counted as failed, and its message goes to stderr. Atomics are used because the wait below
    // reads these flags.
    kit.OnTerminate = [&](int index, bool finished, bool, const std::string& message) {
        if (index < 0) {
            allEnded = true;
        } else if (!finished) {
            ++failed;
            std::fprintf(stderr, "task %d: %s\n", index, message.c_str());
        }
    };
    const std::string out = argv[1];
    for (int i = 3; i < argc; ++i) {
        TInputOptions in;
        // One file that cannot be queued ends the program before any task starts, so a run always
        // covers every file given.
        const int task = kit.QueueTask(SystemToWide(argv[i]), &in);
        if (task < 0) {
            std::fprintf(stderr, "%s: %s\n", argv[i], kit.LastErrorMessage().c_str());
            return 1;
        }
        // What the run gives a 4:3 clip with the "Web 320x240" preset: no bands.
        TOutputOptions o;
        o.VideoCodec = "flv";
        o.AudioCodec = "libmp3lame";
        o.SubtitleDisable = true;
        o.Comment = "https://www.bremlock.example/";
        o.FrameSize = "320x240";
        o.VideoBitrate = 400000;
        o.FrameRate = "25";
        o.AudioBitrate = 64000;
        o.AudioSampleRate = 22050;
        o.AudioChannels = 1;
        // The output is OUTDIR + "/" + the input's stem + ".swf": input "clips/a.avi" with OUTDIR
        // "out" gives "out/a.swf".
        const std::string name = out + "/" + std::filesystem::path(argv[i]).stem().string() + ".swf";
        if (!kit.SetTaskOutput(task, SystemToWide(name), &o)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), kit.LastErrorMessage().c_str());
            return 1;
        }
    }
    // JOBS goes through atoi, so text that is not a number gives 0.
    kit.StartTasks(std::atoi(argv[2]));
    // Waits, serving the main thread, until the end-of-batch call sets allEnded.
    WaitServingMainThread([&] { return allEnded.load(); });
    // Exit 0 only if no task failed; usage errors return 2 and setup errors return 1.
    return failed.load() == 0 ? 0 : 1;
}
