/*
 * Checks the main-thread call service. CallInMainThread runs at once when made on the main thread.
 * From a worker, it queues the function and waits until WaitServingMainThread runs it on the main
 * thread. While serving, the main thread keeps posted and waited calls in the order they were
 * made. An exception thrown by a waited call reaches its caller. An exception thrown by a posted
 * call does not stop the calls queued after it. A waker set with SetMainThreadWaker is called once
 * per queued call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "MainThread.h"

namespace quorlane {
namespace {

TEST(MainThreadCalls, RunAtOnceOnTheMainThread)
{
    bool ran = false;
    CallInMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThreadCalls, ManyWorkersWhileTheMainThreadPumps)
{
    constexpr int Workers = 8, CallsEach = 200;
    // No lock is needed because every call runs serially on the main thread.
    int counter = 0;  // only the main thread touches it
    std::atomic<int> finished{0};
    std::atomic<int> offMain{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < Workers; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < CallsEach; ++i)
                CallInMainThread([&] {
                    if (!IsMainThread()) ++offMain;
                    ++counter;
                });
            ++finished;
        });
    }
    // The main thread must serve until every worker is finished; without that, the workers would
    // block forever inside CallInMainThread and the joins would hang.
    WaitServingMainThread([&] { return finished.load() == Workers; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, Workers * CallsEach);
    EXPECT_EQ(offMain.load(), 0);
}

TEST(MainThreadCalls, PostedCallsKeepTheirOrderAmongWaitedOnes)
{
    std::vector<int> order;  // only the main thread touches it
    std::atomic<bool> done{false};
    std::thread worker([&] {
        PostInMainThread([&] { order.push_back(1); });
        CallInMainThread([&] { order.push_back(2); });  // waits: the post ran before it
        PostInMainThread([&] { order.push_back(3); });
        // The throwing post must not stop the queue: the check below expects 4 to follow it.
        PostInMainThread([] { throw std::runtime_error("nobody waits for this"); });
        PostInMainThread([&] {
            order.push_back(IsMainThread() ? 4 : -4);
            done = true;
        });
    });
    WaitServingMainThread([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(MainThreadCalls, ExceptionsReachTheCallingWorker)
{
    std::atomic<bool> caught{false}, done{false};
    std::thread worker([&] {
        try {
            CallInMainThread([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "boom";
        }
        done = true;
    });
    WaitServingMainThread([&] { return done.load(); });
    worker.join();
    EXPECT_TRUE(caught.load());
}

TEST(MainThreadCalls, TheWakerIsCalledForEachQueuedCall)
{
    std::atomic<int> wakes{0};
    SetMainThreadWaker([&] { ++wakes; });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        CallInMainThread([] {});
        CallInMainThread([] {});
        done = true;
    });
    WaitServingMainThread([&] { return done.load(); });
    worker.join();
    // Clearing the waker keeps it from outliving the wakes counter it captures.
    SetMainThreadWaker(nullptr);
    EXPECT_EQ(wakes.load(), 2);
}

}  // namespace
}  // namespace quorlane
