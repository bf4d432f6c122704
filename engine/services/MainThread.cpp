/*
 * Runs closures on one chosen main thread through a single process-wide queue of PendingCall
 * records. Another thread appends a record under the lock and signals both the queued condition
 * and the optional waker. A waiting caller then sleeps on finished until its record is marked
 * done. ProcessMainThreadCalls pops one record at a time and runs it outside the lock, so a
 * running call may queue more. Until SetMainThread runs, every call executes inline on its caller.
 */
#include "MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "Check.h"

namespace quorlane {
namespace {

// For a waited call, fn points at the caller's own argument, which stays valid because the caller
// blocks until done. A posted call owns its copy in posted.
struct PendingCall {
    const std::function<void()>* fn;
    std::exception_ptr error;
    bool done = false;
    std::unique_ptr<std::function<void()>> posted;  // set for a call nobody waits for
};

struct CallQueue {
    std::mutex lock;                  // guards calls, waker
    std::condition_variable queued;   // a call was queued (main thread waits on it)
    std::condition_variable finished; // a call has run (callers wait on it)
    std::deque<PendingCall*> calls;
    std::function<void()> waker;
};

CallQueue& Queue()
{
    static CallQueue queue;
    return queue;
}

std::atomic<std::thread::id> mainThreadId{};

}  // namespace

void SetMainThread() { mainThreadId.store(std::this_thread::get_id()); }

bool IsMainThread() { return mainThreadId.load() == std::this_thread::get_id(); }

void CallInMainThread(const std::function<void()>& fn)
{
    // With no main thread set, the stored id equals the default id, so the call runs inline
    // instead of queuing for a thread that never pumps.
    if (IsMainThread() || mainThreadId.load() == std::thread::id()) {
        fn();
        return;
    }
    CallQueue& q = Queue();
    PendingCall call{&fn, nullptr, false};
    std::function<void()> waker;
    {
        std::lock_guard guard(q.lock);
        q.calls.push_back(&call);
        waker = q.waker;
    }
    q.queued.notify_all();
    if (waker) waker();
    std::unique_lock guard(q.lock);
    q.finished.wait(guard, [&] { return call.done; });
    if (call.error) std::rethrow_exception(call.error);
}

void PostInMainThread(std::function<void()> fn)
{
    if (IsMainThread() || mainThreadId.load() == std::thread::id()) {
        fn();
        return;
    }
    CallQueue& q = Queue();
    auto call = std::make_unique<PendingCall>();
    call->posted = std::make_unique<std::function<void()>>(std::move(fn));
    call->fn = call->posted.get();
    std::function<void()> waker;
    {
        std::lock_guard guard(q.lock);
        q.calls.push_back(call.release());
        waker = q.waker;
    }
    q.queued.notify_all();
    if (waker) waker();
}

bool ProcessMainThreadCalls()
{
    QUORLANE_CHECK(IsMainThread());
    CallQueue& q = Queue();
    bool any = false;
    for (;;) {
        PendingCall* call;
        {
            std::lock_guard guard(q.lock);
            if (q.calls.empty()) break;
            call = q.calls.front();
            q.calls.pop_front();
        }
        // A posted record belongs to the queue and is freed here after it runs; nobody waits on
        // finished for it.
        if (call->posted) {
            std::unique_ptr<PendingCall> own(call);
            try {
                (*call->fn)();
            } catch (...) {
                // nobody waits for a posted call: its failure has nowhere to go
            }
            any = true;
            continue;
        }
        try {
            (*call->fn)();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard guard(q.lock);
            call->done = true;
        }
        q.finished.notify_all();
        any = true;
    }
    return any;
}

void SetMainThreadWaker(std::function<void()> waker)
{
    CallQueue& q = Queue();
    std::lock_guard guard(q.lock);
    q.waker = std::move(waker);
}

void WaitServingMainThread(const std::function<bool()>& done, std::chrono::milliseconds poll)
{
    CallQueue& q = Queue();
    const bool pump = IsMainThread();
    for (;;) {
        if (pump) ProcessMainThreadCalls();
        if (done()) return;
        std::unique_lock guard(q.lock);
        // Wakes early once calls are queued so the next pass serves them. A thread other than the
        // main one only rechecks done after each wake or timeout.
        q.queued.wait_for(guard, poll, [&] { return !q.calls.empty(); });
    }
}

}  // namespace quorlane
