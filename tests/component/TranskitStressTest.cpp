// Random pause, resume, stop and clear sequences on running batches of real conversions, with
// handlers that log through the main-thread queue: nothing hangs, every task ends once and no
// output is left behind. Meant for the ThreadSanitizer build too (make test-tsan).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "FFmpegLogger.h"
#include "Fixtures.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "TestSupport.h"
#include "Transkit.h"
#include "TranskitTask.h"
#include "Watchdog.h"

namespace quorlane {
namespace {

namespace fs = std::filesystem;

constexpr int Sequences = 1000;
constexpr int StepsPerSequence = 4;
constexpr int TasksPerBatch = 3;
constexpr int SequencesPerBatch = 10;  // a batch takes this many sequences before it is ended
constexpr int Workers = 2;

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// One batch's terminate events, as the handler saw them.
struct Ends {
    std::mutex lock;
    std::map<int, int> perIndex;  // index -> events
    std::map<int, bool> finished;
    std::vector<int> order;
    bool AllEnded()
    {
        std::lock_guard guard(lock);
        return perIndex.count(-1) > 0;
    }
};

enum class Ending { StopWaiting, StopReturningAtOnce, StopFromAnotherThread, Clear, ClearFromAnotherThread, RunOut };

const char* EndingName(Ending e)
{
    switch (e) {
    case Ending::StopWaiting: return "stop with wait";
    case Ending::StopReturningAtOnce: return "stop without wait";
    case Ending::StopFromAnotherThread: return "stop with wait on another thread";
    case Ending::Clear: return "clear";
    case Ending::ClearFromAnotherThread: return "clear on another thread";
    case Ending::RunOut: return "run to the end";
    }
    return "";
}

TEST(TranskitStress, RandomPauseResumeStopAndClearOfRunningBatches)
{
    fixtures::LoadLibraries();
    test::TempDir dir;
    // Short, small clips: each batch converts them again, so tasks end on their own too.
    std::vector<std::string> clips;
    for (int i = 0; i < 2; ++i) {
        fixtures::ClipSpec clipSpec = fixtures::AviClip();
        clipSpec.name = Format("clip%d.avi", i);
        clipSpec.width = 96;
        clipSpec.height = 64;
        clipSpec.seconds = 1.5 + 1.5 * i;
        clips.push_back(fixtures::MakeClip(dir.str(), clipSpec));
    }
    const std::set<std::string> inputs(clips.begin(), clips.end());

    std::atomic<int> logLines{0};
    FFLogger().SetLogLevel(llInfo);
    FFLogger().SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) {
        EXPECT_TRUE(IsMainThread());
        ++logLines;
    });

    std::mt19937 random(20261212);
    int finishedTasks = 0, unfinishedTasks = 0;
    int batch = 0;
    for (int done = 0; done < Sequences; ++batch) {
        const int descriptorsBefore = OpenDescriptors();
        Ends ends;
        std::vector<std::string> outputs;
        const Ending ending = static_cast<Ending>(random() % 6);
        SCOPED_TRACE(Format("batch %d, ended by %s", batch, EndingName(ending)));
        {
            test::Watchdog watchdog(std::chrono::seconds(100), Format("batch %d", batch));
            TTranskit kit;
            kit.SetProgressInterval(100);
            kit.OnProgress = [](int index, int, int, int, float, float, int64_t, int) {
                LogMessage(nullptr, llInfo, Format("progress of %d", index));
            };
            kit.OnTerminate = [&](int index, bool finished, bool, const std::string&) {
                LogMessage(nullptr, llInfo, Format("end of %d", index));
                std::lock_guard guard(ends.lock);
                ++ends.perIndex[index];
                ends.finished[index] = finished;
                ends.order.push_back(index);
            };
            for (int t = 0; t < TasksPerBatch; ++t) {
                const std::string& clip = clips[(batch + t) % clips.size()];
                ASSERT_EQ(kit.QueueTask(SystemToWide(clip)), t) << kit.LastErrorMessage();
                TOutputOptions o;
                o.VideoCodec = "flv";
                o.AudioCodec = "libmp3lame";
                o.VideoBitrate = 200000;
                o.AudioBitrate = 32000;
                o.AudioSampleRate = 22050;
                o.AudioChannels = 1;
                outputs.push_back(dir.file(Format("out-%d-%d.flv", batch, t)));
                ASSERT_TRUE(kit.SetTaskOutput(t, SystemToWide(outputs.back()), &o)) << kit.LastErrorMessage();
            }
            kit.StartTasks(Workers);
            for (int s = 0; s < SequencesPerBatch && done < Sequences; ++s, ++done) {
                for (int step = 0; step < StepsPerSequence; ++step) {
                    switch (random() % 5) {
                    case 0: kit.PauseTasks(); break;
                    case 1: kit.ResumeTasks(); break;
                    case 2: {
                        // One task on its own, as a window's row menu would.
                        TFFmpeg* task = kit.Tasks().Get(static_cast<int>(random() % TasksPerBatch));
                        if (task && random() % 2) task->Suspend();
                        else if (task) task->Resume();
                        break;
                    }
                    case 3: ProcessMainThreadCalls(); break;
                    default: std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000)); break;
                    }
                }
                ProcessMainThreadCalls();
            }
            std::thread other;
            switch (ending) {
            case Ending::StopWaiting: kit.StopTasks(true); break;
            case Ending::StopReturningAtOnce: kit.StopTasks(false); break;
            case Ending::StopFromAnotherThread:
                other = std::thread([&] { kit.StopTasks(true); });
                kit.PauseTasks();  // reaches for the list while the other thread holds it
                break;
            case Ending::Clear: kit.ClearTaskList(); break;
            case Ending::ClearFromAnotherThread:
                other = std::thread([&] { kit.ClearTaskList(); });
                kit.ResumeTasks();
                break;
            case Ending::RunOut: kit.ResumeTasks(); break;
            }
            if (ending != Ending::Clear && ending != Ending::ClearFromAnotherThread) {
                kit.ResumeTasks();
                WaitServingMainThread([&] { return ends.AllEnded(); });
            }
            if (other.joinable()) {
                // The other thread may still wait for the main thread while it ends the tasks.
                std::atomic<bool> joined{false};
                std::thread joiner([&] {
                    other.join();
                    joined = true;
                });
                WaitServingMainThread([&] { return joined.load(); });
                joiner.join();
            }
            kit.ClearTaskList();
        }  // the component is gone: every delivery has been made

        // Every task ended once; after a clear, the tasks that had not started yet stay silent.
        const bool cleared = ending == Ending::Clear || ending == Ending::ClearFromAnotherThread;
        for (int t = 0; t < TasksPerBatch; ++t) {
            const int seen = ends.perIndex.count(t) ? ends.perIndex[t] : 0;
            if (cleared) {
                EXPECT_LE(seen, 1) << t;
            } else {
                EXPECT_EQ(seen, 1) << t;
            }
        }
        if (!cleared) {
            EXPECT_EQ(ends.perIndex[-1], 1);
            ASSERT_FALSE(ends.order.empty());
            EXPECT_EQ(ends.order.back(), -1);
        } else {
            EXPECT_LE(ends.perIndex[-1], 1);
        }
        if (ending == Ending::RunOut) {
            for (int t = 0; t < TasksPerBatch; ++t) EXPECT_TRUE(ends.finished[t]) << t;
        }

        // The caller removes what did not finish, as the command line does; what finished is a
        // whole file, and nothing else is left in the folder or open.
        std::set<std::string> expected = inputs;
        for (int t = 0; t < TasksPerBatch; ++t) {
            std::error_code ec;
            if (ends.finished.count(t) && ends.finished[t]) {
                ++finishedTasks;
                EXPECT_GT(fs::file_size(outputs[t], ec), 0u) << outputs[t];
            } else if (ends.finished.count(t)) {
                ++unfinishedTasks;
            }
            fs::remove(outputs[t], ec);
        }
        std::set<std::string> present;
        for (const auto& entry : fs::directory_iterator(dir.path())) present.insert(entry.path().string());
        EXPECT_EQ(present, expected);
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
        if (HasFatalFailure() || HasFailure()) break;
    }
    // The sequences met tasks that ran to their end and tasks that were stopped on the way.
    std::printf("%d batches, %d tasks finished, %d stopped, %d log lines\n", batch, finishedTasks, unfinishedTasks,
                logLines.load());
    EXPECT_GT(finishedTasks, 0);
    EXPECT_GT(unfinishedTasks, 0);
    EXPECT_GT(logLines.load(), 0);
    FFLogger().SetOnLog(nullptr);
}

}  // namespace
}  // namespace quorlane
