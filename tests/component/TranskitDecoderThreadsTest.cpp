// The component grants each task's decoders the cores that the tasks running beside it leave.
#include <gtest/gtest.h>

#include <mutex>

#include "DecoderThreads.h"
#include "FFmpegTask.h"
#include "Fixtures.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "TestSupport.h"
#include "Transkit.h"
#include "TranskitTask.h"

namespace quorlane {
namespace {

// Each case queues its tasks on a fresh component, runs them to the end, and expects every task's
// decoder and encoder thread counts to equal SpareDecoderThreads of the case's tasksAtOnce; for
// example, "three tasks, two at a time" expects SpareDecoderThreads(2) for all three.
TEST(TranskitDecoderThreads, TasksRunningAtOnceShareTheCores)
{
    fixtures::LoadLibraries();
    struct Case {
        const char* name;
        int tasks;
        int maxConcurrency;  // StartTasks argument; <= 0 runs them one after another
        int tasksAtOnce;     // what every task of the case shares the cores with (itself included)
        // Only the last two cases set it, and there the expected tasksAtOnce is the larger of this
        // and the tasks really running together: 3 over 1 in the sixth case, and 2 over 1 in the
        // seventh.
        int recordTasksAtOnce = -1;  // TOutputOptions::TasksAtOnce: tasks of other components count too
    } cases[] = {
        {"lone task, room for two", 1, 2, 1},
        {"three tasks, two at a time", 3, 2, 2},
        {"two tasks, room for four", 2, 4, 2},
        {"three tasks one after another", 3, 0, 1},
        {"two tasks, one at a time", 2, 1, 1},
        {"lone task of one of three components", 1, 1, 3, 3},
        {"two tasks at a time, the record says fewer", 2, 2, 2, 1},
    };
    test::TempDir dir;
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 0.4;
    // All cases convert this one 0.4-second clip.
    const std::string clip = fixtures::MakeClip(dir.str(), clipSpec);
    // Counts across cases, so outputs are out0.flv, out1.flv and so on, and no case writes over
    // another's file.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTranskit kit;
        std::mutex lock;
        int ended = 0;
        bool allEnded = false;
        // Index -1 marks the end of all tasks; only tasks that report finished are counted.
        kit.OnTerminate = [&](int index, bool finished, bool, const std::string& message) {
            std::lock_guard guard(lock);
            if (index < 0) allEnded = true;
            else if (finished) ++ended;
        };
        for (int i = 0; i < c.tasks; ++i) {
            // A fresh component hands out indexes from 0, so the i-th queued task gets index i.
            ASSERT_EQ(kit.QueueTask(SystemToWide(clip)), i) << kit.LastErrorMessage();
            TOutputOptions o;
            o.VideoCodec = "flv";
            o.AudioCodec = "libmp3lame";
            o.AudioSampleRate = 22050;
            o.TasksAtOnce = c.recordTasksAtOnce;
            ASSERT_TRUE(kit.SetTaskOutput(i, SystemToWide(dir.file(Format("out%d.flv", n++))), &o))
                << kit.LastErrorMessage();
        }
        kit.StartTasks(c.maxConcurrency);
        // Polls allEnded under the lock while main-thread calls keep being served.
        WaitServingMainThread([&] {
            std::lock_guard guard(lock);
            return allEnded;
        });
        // Read after the end-of-all event, so every task's end has been counted.
        EXPECT_EQ(ended, c.tasks);
        for (int i = 0; i < c.tasks; ++i) {
            EXPECT_EQ(kit.Tasks().Get(i)->DecoderThreads, SpareDecoderThreads(c.tasksAtOnce)) << "task " << i;
            EXPECT_EQ(kit.Tasks().Get(i)->EncoderThreads, SpareDecoderThreads(c.tasksAtOnce)) << "task " << i;
        }
    }
}

}  // namespace
}  // namespace quorlane
