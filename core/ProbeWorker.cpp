#include "ProbeWorker.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "AVProbe.h"
#include "MainThread.h"

namespace quorlane::core {

struct ProbeWorker::Shared {
    std::mutex lock;  // guards every field below
    std::function<void()> waker;
    std::deque<Result> ready;
    uint64_t batch = 0;    // the batch whose results count; a cancelled one's are dropped
    bool running = false;  // batch `batch` still has names to probe
    std::thread thread;    // the latest batch's worker
    std::shared_ptr<std::atomic<bool>> threadEnded;
};

namespace {

void Wake(const std::function<void()>& waker)
{
    if (waker) waker();
}

}  // namespace

ProbeWorker::ProbeWorker(std::function<void()> waker) : shared_(std::make_shared<Shared>())
{
    shared_->waker = std::move(waker);
}

ProbeWorker::~ProbeWorker()
{
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
    {
        std::lock_guard guard(shared_->lock);
        ++shared_->batch;
        shared_->running = false;
        shared_->waker = nullptr;
        thread = std::move(shared_->thread);
        ended = shared_->threadEnded;
    }
    if (!thread.joinable()) return;
    // The worker may be waiting for a log line to reach the main thread: keep serving while waiting.
    const auto deadline = std::chrono::steady_clock::now() + JoinBound;
    WaitServingMainThread([&] { return ended->load() || std::chrono::steady_clock::now() >= deadline; });
    if (ended->load())
        thread.join();
    else
        thread.detach();  // holds its own share of the state; it ends when its file lets go
}

bool ProbeWorker::Start(std::vector<std::string> names, std::set<std::string> listed)
{
    std::lock_guard guard(shared_->lock);
    if (shared_->running) return false;
    const uint64_t batch = ++shared_->batch;
    shared_->running = true;
    if (shared_->thread.joinable()) {
        if (shared_->threadEnded->load())
            shared_->thread.join();
        else
            shared_->thread.detach();  // a cancelled batch still in a file
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    shared_->threadEnded = ended;
    shared_->thread = std::thread([shared = shared_, batch, ended, names = std::move(names),
                                   listed = std::move(listed)]() mutable {
        TAVProbe probe;
        const auto isListed = [&listed](const std::string& path) { return listed.count(path) > 0; };
        for (const std::string& name : names) {
            {
                std::lock_guard guard(shared->lock);
                if (shared->batch != batch) break;
            }
            Result result;
            result.FileName = name;
            try {
                result.Probed = ProbeRow(name, probe, isListed);
            } catch (const std::exception& e) {
                result.Probed.Reason = e.what();  // a library the probe needs is missing
            }
            // Two names of one path in one batch make one row.
            if (result.Probed.Outcome == ProbedRow::Readable) listed.insert(result.Probed.Row.Path);
            std::function<void()> waker;
            {
                std::lock_guard guard(shared->lock);
                if (shared->batch != batch) break;
                shared->ready.push_back(std::move(result));
                waker = shared->waker;
            }
            Wake(waker);
        }
        std::function<void()> waker;
        {
            std::lock_guard guard(shared->lock);
            if (shared->batch == batch) {
                shared->running = false;
                waker = shared->waker;
            }
        }
        Wake(waker);
        ended->store(true);
    });
    return true;
}

void ProbeWorker::Cancel()
{
    std::lock_guard guard(shared_->lock);
    ++shared_->batch;
    shared_->running = false;
    shared_->ready.clear();
}

std::vector<ProbeWorker::Result> ProbeWorker::Take()
{
    std::lock_guard guard(shared_->lock);
    std::vector<Result> out(std::make_move_iterator(shared_->ready.begin()),
                            std::make_move_iterator(shared_->ready.end()));
    shared_->ready.clear();
    return out;
}

bool ProbeWorker::Idle() const
{
    std::lock_guard guard(shared_->lock);
    return !shared_->running && shared_->ready.empty();
}

}  // namespace quorlane::core
