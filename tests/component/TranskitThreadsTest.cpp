// The task queue and its threads with tasks whose run is a controllable loop (the real set-up
// and conversions are in TranskitConversionTest.cpp): start orders, event order, stop, pause,
// clearing and destruction while running, waits that keep serving the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "FFmpegLogger.h"
#include "FFmpegTask.h"
#include "Fixtures.h"
#include "MainThread.h"
#include "TestSupport.h"
#include "Transkit.h"
#include "TranskitTask.h"
#include "Watchdog.h"

namespace quorlane {
namespace {

// 2^30 packets: such a task never runs out during a test, so only a stop, clear or destruction
// ends it.
constexpr int Endless = 1 << 30;

// How many fake runs are going on at once, and the most there ever were.
struct Concurrency {
    // Raised when a run starts and lowered when it ends.
    std::atomic<int> now{0};
    // Kept at the highest value now has reached, by the compare-exchange loop in RunTranscode.
    std::atomic<int> most{0};
};

// A task whose run passes the pause gate, checks the stop request, optionally logs and reports
// progress, `packets` times.
class FakeTask : public TFFmpeg {
public:
    // With fail, the run throws after its loop; with log, each packet logs one line.
    FakeTask(int packets, Concurrency* concurrency = nullptr, bool fail = false, bool log = false)
        : packets_(packets), concurrency_(concurrency), fail_(fail), log_(log)
    {
        input_count = 1;  // passes the start-time checks; there is nothing to close
        output_count = 1;
    }
    ~FakeTask() override
    {
        // Stops and joins the run first, so no thread is still using the members being destroyed.
        RequestStop(true);
        WaitForThreads();
        input_count = output_count = 0;
    }

    std::atomic<int> done{0};
    std::atomic<int> linesStarted{0};  // log lines the run began to hand over
    // Written at the start of each run, for tests that check which thread the run used.
    std::atomic<bool> ranOnMainThread{false};
    // While set, the task stays after its current packet, passing the pause gate, so that a test
    // can pause it before it runs out of packets.
    std::atomic<bool> hold{false};

protected:
    void RunTranscode() override
    {
        ranOnMainThread = IsMainThread();
        if (concurrency_) {
            // On failure compare_exchange_weak reloads most, so the loop ends once now is no
            // longer above it or the store succeeds; for example, now 3 and most 2 stores 3.
            const int now = ++concurrency_->now;
            int most = concurrency_->most;
            while (now > most && !concurrency_->most.compare_exchange_weak(most, now)) {
            }
        }
        for (int i = 0; i < packets_; ++i) {
            // The gate comes before the stop check, so a paused task parks here, and a stop that
            // releases the gate ends the loop at once.
            Gate.Pass();
            if (StopRequested) break;
            if (log_) {
                // Counted before the hand-over, so a test can see that a line is on its way while
                // the handler's own count still lags.
                ++linesStarted;
                LogMessage(this, llInfo, "packet");
            }
            // Total is always 4000; five packets on each of three tasks give the 15 calls
            // SynchronousStartRunsEverythingOnTheCallingThread expects.
            if (OnRunProgress) OnRunProgress(*this, i, 25, i * 40, 3.0f, 100.0f, i * 1000, 4000);
            std::this_thread::yield();
            ++done;
            // Keeps passing the gate while held, so a pause still parks the task here.
            while (hold && !StopRequested) {
                Gate.Pass();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (concurrency_) --concurrency_->now;
        input_count = output_count = 0;
        // True only when the loop ran out of packets with no stop request.
        Finished = !StopRequested;
        // Thrown after Finished is set; the component reports it as an exception event carrying
        // this text.
        if (fail_) throw FFmpegException("Fake failure");
    }

private:
    const int packets_;
    Concurrency* const concurrency_;
    const bool fail_;
    const bool log_;
};

struct Event {
    int index;
    bool finished;
    bool exception;
    std::string message;
    bool onMainThread;
};

// Records terminate events; the test waits for the index -1 one.
class Recorder {
public:
    explicit Recorder(TTranskit& kit)
    {
        // Called on whichever thread delivers the end, so the lock guards events_; IsMainThread
        // records which thread that was.
        kit.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
            std::lock_guard guard(lock_);
            events_.push_back({index, finished, exception, message, IsMainThread()});
        };
    }
    bool AllEnded() const
    {
        std::lock_guard guard(lock_);
        // The index -1 event is the component's end of all tasks.
        return std::any_of(events_.begin(), events_.end(), [](const Event& e) { return e.index == -1; });
    }
    // Keeps serving main-thread calls while waiting, so nothing the end depends on stalls.
    void WaitAllEnded() const { WaitServingMainThread([&] { return AllEnded(); }); }
    std::vector<Event> Events() const
    {
        std::lock_guard guard(lock_);
        return events_;
    }
    std::vector<int> Indexes() const
    {
        std::vector<int> out;
        for (const Event& e : Events()) out.push_back(e.index);
        return out;
    }

private:
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

// Wraps cond so tests wait for it while main-thread calls keep being served.
template <class F>
void Until(F cond)
{
    WaitServingMainThread([&] { return cond(); }, std::chrono::milliseconds(1));
}

class TranskitThreads : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
    void TearDown() override { FFLogger().SetOnLog(nullptr); }

    // Takes the reference before ownership moves into the component; it stays valid while the
    // component holds the task.
    FakeTask& Add(TTranskit& kit, std::unique_ptr<FakeTask> task)
    {
        FakeTask& ref = *task;
        kit.AddTask(std::move(task));
        return ref;
    }
};

TEST_F(TranskitThreads, PropertiesAndDefaults)
{
    TTranskit kit;
    EXPECT_EQ(kit.GetVersion(), "2.5");
    EXPECT_EQ(kit.ProgressInterval(), 500);
    EXPECT_EQ(kit.ThreadPriority(), tpNormal);
    EXPECT_FALSE(kit.Preview());
    EXPECT_FALSE(kit.PreviewBitmap());
    // Values below 100 are stored as 100 (50 and -5 both give 100); 100 and above are stored as
    // given.
    const std::pair<int, int> intervals[] = {{50, 100}, {100, 100}, {101, 101}, {-5, 100}, {2000, 2000}};
    for (const auto& [given, stored] : intervals) {
        kit.SetProgressInterval(given);
        EXPECT_EQ(kit.ProgressInterval(), stored) << given;
    }
}

TEST_F(TranskitThreads, AtMostNWorkersEachEndStartsTheNextThenOneAllEnded)
{
    struct Case {
        int n;
        int tasks;
    };
    // One worker for three tasks, two for four, and five for three, which gives more workers than
    // tasks.
    for (const Case c : {Case{1, 3}, Case{2, 4}, Case{5, 3}}) {
        TTranskit kit;
        Recorder events(kit);
        Concurrency concurrency;
        std::vector<FakeTask*> tasks;
        for (int i = 0; i < c.tasks; ++i) tasks.push_back(&Add(kit, std::make_unique<FakeTask>(50, &concurrency)));
        kit.StartTasks(c.n);
        events.WaitAllEnded();
        kit.StopTasks(true);  // nothing left to stop; no further events

        // For n 5 with 3 tasks, the bound is 3.
        EXPECT_LE(concurrency.most, std::min(c.n, c.tasks)) << c.n;
        const std::vector<Event> got = events.Events();
        // One event per task, plus the final -1.
        ASSERT_EQ(got.size(), static_cast<size_t>(c.tasks + 1)) << c.n;
        EXPECT_EQ(got.back().index, -1);
        EXPECT_TRUE(got.back().finished);
        std::vector<int> indexes;
        for (size_t i = 0; i + 1 < got.size(); ++i) {
            indexes.push_back(got[i].index);
            EXPECT_TRUE(got[i].finished);
            EXPECT_FALSE(got[i].exception);
            // With workers, ends are delivered off the main thread.
            EXPECT_FALSE(got[i].onMainThread);
        }
        // Only a single worker fixes the order of the ends.
        if (c.n == 1) {
            EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));
        }
        std::sort(indexes.begin(), indexes.end());
        for (int i = 0; i < c.tasks; ++i) EXPECT_EQ(indexes[i], i);
        for (FakeTask* t : tasks) EXPECT_FALSE(t->ranOnMainThread);
    }
}

TEST_F(TranskitThreads, SynchronousStartRunsEverythingOnTheCallingThread)
{
    TTranskit kit;
    Recorder events(kit);
    std::atomic<int> progress{0};
    kit.OnProgress = [&](int, int, int, int, float, float, int64_t, int total) {
        EXPECT_TRUE(IsMainThread());
        EXPECT_EQ(total, 4000);
        ++progress;
    };
    std::vector<FakeTask*> tasks;
    for (int i = 0; i < 3; ++i) tasks.push_back(&Add(kit, std::make_unique<FakeTask>(5)));
    // A concurrency of 0 runs the tasks, and delivers their events, on this thread before
    // returning.
    kit.StartTasks(0);
    // Everything happened before StartTasks returned.
    EXPECT_EQ(events.Indexes(), (std::vector<int>{0, 1, 2, -1}));
    for (const Event& e : events.Events()) EXPECT_TRUE(e.onMainThread);
    for (FakeTask* t : tasks) EXPECT_TRUE(t->ranOnMainThread);
    EXPECT_EQ(progress, 15);
}

TEST_F(TranskitThreads, StopWithWaitReturnsAfterTheWorkerAndEndsUnstartedTasks)
{
    TTranskit kit;
    Recorder events(kit);
    // With one worker only this task starts; the other two stay unstarted until the stop.
    FakeTask& running = Add(kit, std::make_unique<FakeTask>(Endless));
    Add(kit, std::make_unique<FakeTask>(Endless));
    Add(kit, std::make_unique<FakeTask>(Endless));
    kit.StartTasks(1);
    // Waits for a packet, so the stop meets a running task.
    Until([&] { return running.done > 0; });
    kit.StopTasks(true);
    EXPECT_TRUE(running.Terminated);
    // The stop with wait has already cleared the task's thread when it returns.
    EXPECT_EQ(running.ConvertThread.load(), nullptr);
    events.WaitAllEnded();
    const std::vector<Event> got = events.Events();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.back().index, -1);
    for (size_t i = 0; i < 3; ++i) {
        // The stopped task and the two unstarted ones all end unfinished, with no exception and no
        // message.
        EXPECT_FALSE(got[i].finished) << got[i].index;
        EXPECT_FALSE(got[i].exception) << got[i].index;
        EXPECT_EQ(got[i].message, "");
    }
    // Stopping again changes nothing.
    kit.StopTasks(true);
    EXPECT_EQ(events.Events().size(), 4u);
}

TEST_F(TranskitThreads, StopWhilePausedResumesThenStops)
{
    TTranskit kit;
    Recorder events(kit);
    FakeTask& task = Add(kit, std::make_unique<FakeTask>(Endless));
    kit.StartTasks(1);
    Until([&] { return task.done > 0; });
    kit.PauseTasks();
    EXPECT_TRUE(task.Suspended());
    // Waits until the run really sits in the gate, so the stop meets a parked thread.
    Until([&] { return task.Gate.Holding(); });
    kit.StopTasks(true);
    EXPECT_TRUE(task.Terminated);
    // The stop releases the pause rather than leaving the task suspended.
    EXPECT_FALSE(task.Suspended());
    events.WaitAllEnded();
    EXPECT_EQ(events.Indexes(), (std::vector<int>{0, -1}));
    EXPECT_FALSE(events.Events()[0].finished);
}

TEST_F(TranskitThreads, PauseParksAndResumeContinues)
{
    TTranskit kit;
    Recorder events(kit);
    FakeTask& task = Add(kit, std::make_unique<FakeTask>(2000));
    // Keeps the task from running through its 2000 packets before the pause lands.
    task.hold = true;
    kit.StartTasks(1);
    Until([&] { return task.done > 0; });
    kit.PauseTasks();
    Until([&] { return task.Gate.Holding(); });
    task.hold = false;  // parked in the gate: only Resume lets it go on
    // If done stays the same over 20 ms, the task is parked.
    const int parked = task.done;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(events.AllEnded());
    EXPECT_EQ(task.done, parked);
    kit.ResumeTasks();
    events.WaitAllEnded();
    EXPECT_EQ(task.done, 2000);
    EXPECT_TRUE(events.Events()[0].finished);
}

TEST_F(TranskitThreads, AFailingTaskEndsWithItsTextAndTheQueueGoesOn)
{
    // Runs once with one worker and once synchronously; in both, the ends come in order 0, 1, 2,
    // then -1.
    for (int n : {1, 0}) {
        TTranskit kit;
        Recorder events(kit);
        Add(kit, std::make_unique<FakeTask>(3));
        Add(kit, std::make_unique<FakeTask>(3, nullptr, true));
        Add(kit, std::make_unique<FakeTask>(3));
        kit.StartTasks(n);
        events.WaitAllEnded();
        const std::vector<Event> got = events.Events();
        ASSERT_EQ(got.size(), 4u) << n;
        EXPECT_EQ(events.Indexes(), (std::vector<int>{0, 1, 2, -1})) << n;
        EXPECT_TRUE(got[1].exception);
        EXPECT_EQ(got[1].message, "Fake failure");
        EXPECT_FALSE(got[0].exception);
        // The task after the failing one still runs to its end.
        EXPECT_TRUE(got[2].finished);
    }
}

TEST_F(TranskitThreads, StopWhileWorkersLogThroughOnLogDoesNotDeadlock)
{
    std::atomic<int> lines{0};
    FFLogger().SetLogLevel(llInfo);
    FFLogger().SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) {
        EXPECT_TRUE(IsMainThread());
        ++lines;
    });
    TTranskit kit;
    Recorder events(kit);
    // Progress handlers run under the component lock while the workers log.
    kit.OnProgress = [](int, int, int, int, float, float, int64_t, int) { LogMessage(nullptr, llInfo, "progress"); };
    for (int i = 0; i < 3; ++i) Add(kit, std::make_unique<FakeTask>(Endless, nullptr, false, true));
    kit.StartTasks(2);
    // More than 20 delivered lines means the workers are logging steadily when the stop comes.
    Until([&] { return lines > 20; });
    kit.StopTasks(true);
    events.WaitAllEnded();
    EXPECT_EQ(events.Events().size(), 4u);
}

// A stop with wait or a clear on another thread holds the task list while its worker waits
// for the main thread to take a log line; the main thread reaching for the list meanwhile keeps
// serving, so all three go on. A watchdog turns a hang into a failure.
TEST_F(TranskitThreads, MainThreadReachingTheListWhileAnotherThreadStopsItKeepsServing)
{
    struct Case {
        const char* name;
        // Run on a second thread: a stop with wait or a clear.
        void (*offMain)(TTranskit&);
        // Run on the main thread while the second thread holds the task list.
        void (*onMain)(TTranskit&);
    };
    const Case cases[] = {
        {"stop with wait, then pause", [](TTranskit& k) { k.StopTasks(true); }, [](TTranskit& k) { k.PauseTasks(); }},
        {"stop with wait, then resume", [](TTranskit& k) { k.StopTasks(true); }, [](TTranskit& k) { k.ResumeTasks(); }},
        {"clear, then queue",
         [](TTranskit& k) { k.ClearTaskList(); },
         [](TTranskit& k) { k.AddTask(std::make_unique<FakeTask>(1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> lines{0};
        FFLogger().SetLogLevel(llInfo);
        FFLogger().SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) { ++lines; });
        TTranskit kit;
        std::atomic<int> ends{0};
        kit.OnTerminate = [&](int index, bool, bool, const std::string&) { ends += index == 0; };
        FakeTask& task = Add(kit, std::make_unique<FakeTask>(Endless, nullptr, false, true));
        kit.StartTasks(1);
        // At least one line has gone through the main thread.
        Until([&] { return lines > 0; });
        // The main thread serves no more until it reaches for the list: the worker's next line
        // waits for it, past the worker's last look at the stop request.
        while (task.linesStarted <= lines) std::this_thread::yield();
        std::thread other([&] { c.offMain(kit); });
        while (!task.StopRequested) std::this_thread::yield();

        {
            test::Watchdog watchdog(std::chrono::seconds(20),
                                    std::string(c.name) + ": the main thread waits for the task list");
            // This call must keep serving the main thread while it waits for the list; otherwise
            // the watchdog fails the case.
            c.onMain(kit);
        }
        other.join();
        Until([&] { return ends > 0; });
        // Task 0, the only task that ran, ends exactly once.
        EXPECT_EQ(ends, 1);
    }
}

TEST_F(TranskitThreads, ClearingOrDestroyingWhileTasksRunEndsThemCleanly)
{
    // With false, the list is cleared and then the component destroyed; with true, it is destroyed
    // directly.
    for (bool destroy : {false, true}) {
        FFLogger().SetOnLog([](const void*, uint32_t, TLogLevel, const std::string&) {});
        auto kit = std::make_unique<TTranskit>();
        std::atomic<int> ends{0};
        kit->OnTerminate = [&](int, bool, bool, const std::string&) { ++ends; };
        std::vector<FakeTask*> tasks;
        for (int i = 0; i < 4; ++i)
            tasks.push_back(&Add(*kit, std::make_unique<FakeTask>(Endless, nullptr, false, true)));
        kit->StartTasks(2);
        // Two workers run tasks 0 and 1; tasks 2 and 3 stay unstarted.
        Until([&] { return tasks[0]->done > 0 && tasks[1]->done > 0; });
        kit->PauseTasks();
        if (destroy) {
            kit.reset();
        } else {
            kit->ClearTaskList();
            // The clear leaves an empty list and no error text.
            EXPECT_EQ(kit->TaskCount(), 0);
            EXPECT_EQ(kit->LastErrorMessage(), "");
            kit.reset();
        }
        // The two running tasks reported their ends; no unstarted task was started meanwhile.
        EXPECT_EQ(ends, 2) << destroy;
    }
}

TEST_F(TranskitThreads, RandomPauseResumeAndStopOfABatchNeverHangs)
{
    TTranskit kit;
    Recorder events(kit);
    FFLogger().SetOnLog([](const void*, uint32_t, TLogLevel, const std::string&) {});
    kit.OnProgress = [](int, int, int, int, float, float, int64_t, int) {};
    constexpr int Tasks = 8;
    std::vector<FakeTask*> tasks;
    for (int i = 0; i < Tasks; ++i)
        tasks.push_back(&Add(kit, std::make_unique<FakeTask>(400 + 50 * i, nullptr, i == 5, i % 2 == 0)));
    kit.StartTasks(3);
    std::mt19937 random(12345);
    for (int step = 0; step < 300; ++step) {
        TFFmpeg* task = kit.Tasks().Get(static_cast<int>(random() % Tasks));
        switch (random() % 6) {
        case 0: task->Suspend(); break;
        case 1: task->Resume(); break;
        // Stops a single task without waiting.
        case 2: task->Stop(false); break;
        case 3: kit.PauseTasks(); break;
        case 4: kit.ResumeTasks(); break;
        default: ProcessMainThreadCalls(); break;
        }
        std::this_thread::yield();
    }
    // Releases every pause first, so parked tasks can reach the stop check.
    kit.ResumeTasks();
    // Picks at random whether the stop waits.
    kit.StopTasks(random() % 2 == 0);
    events.WaitAllEnded();
    std::vector<int> indexes = events.Indexes();
    EXPECT_EQ(indexes.back(), -1);
    indexes.pop_back();
    std::sort(indexes.begin(), indexes.end());
    std::vector<int> expected(Tasks);
    for (int i = 0; i < Tasks; ++i) expected[i] = i;
    EXPECT_EQ(indexes, expected);  // every task ended exactly once, before the end of all
}

}  // namespace
}  // namespace quorlane
