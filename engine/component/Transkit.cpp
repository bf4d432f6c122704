/*
 * Runs a list of conversion tasks for the component. QueueTask creates each task and opens its
 * input, SetTaskOutput gives it an output, and StartTasks runs the tasks either one after another
 * on the calling thread or on workers up to a set number at once. TFFmpegList owns the tasks under
 * its own lock. The component's lock_ guards the run counters that DoTerminate updates as each
 * task ends, either to start the next task or to raise the final index -1 event. In asynchronous
 * runs, terminate events are handed out on separate threads, strictly in ticket order.
 */
#include "Transkit.h"
#include "TranskitTask.h"

#include <algorithm>
#include <chrono>

#include "DecoderThreads.h"
#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "FFmpegTask.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "Previewer.h"
#include "UnicodeProtocol.h"

namespace quorlane {

// ---- TFFmpeg ----

TFFmpeg::TFFmpeg() : probe_(std::make_unique<TAVProbe>()) {}

// Stops the task and joins its threads before detaching the probe, so no worker still uses the
// input the probe reads. The catch keeps an AttachContext failure from escaping the destructor.
TFFmpeg::~TFFmpeg()
{
    RequestStop(true);
    WaitForThreads();
    try {
        probe_->AttachContext(nullptr);
    } catch (const std::exception&) {
        // Nothing attached when the libraries are gone.
    }
}

// ---- Preview and hooks of a task ----

namespace {

void SetTaskPreviewBit(TFFmpeg& task, int bit, bool on) { task.PreviewState.ChangePreviewFlag(bit, on); }

}  // namespace

// ---- TFFmpegList ----

TFFmpegList::~TFFmpegList() { Clear(); }

// The lock is handed back to the caller, which holds it for the rest of its scope. On the main
// thread the lock is retried every millisecond while WaitServingMainThread keeps serving the main
// thread, so a worker that holds the lock and waits for the main thread can still finish. Other
// threads simply block.
std::unique_lock<std::recursive_mutex> TFFmpegList::Lock() const
{
    std::unique_lock guard(lock_, std::defer_lock);
    if (IsMainThread())
        WaitServingMainThread([&] { return guard.try_lock(); }, std::chrono::milliseconds(1));
    else
        guard.lock();
    return guard;
}

TFFmpeg* TFFmpegList::Get(int index) const
{
    auto guard = Lock();
    // Any index outside the list, including -1, gives nullptr instead of throwing. The list keeps
    // ownership of the task, so the pointer is only valid until Clear.
    if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return items_[index].get();
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> task)
{
    auto guard = Lock();
    const int index = static_cast<int>(items_.size());
    // The index is stored in the task before it joins the list, so every event the task raises
    // reports it. Indices are list positions 0, 1, 2 in the order tasks were added.
    task->Index = index;
    items_.push_back(std::move(task));
    count_ = static_cast<int>(items_.size());
    return index;
}

void TFFmpegList::Clear()
{
    auto guard = Lock();
    // Each task stops and waits for its own worker as it goes.
    for (auto& task : items_) task.reset();
    items_.clear();
    count_ = 0;
}

void TFFmpegList::StopAll(bool wait)
{
    auto guard = Lock();
    // Tasks are stopped in list order, and each Stop call returns before the next task is stopped.
    for (auto& task : items_) task->Stop(wait);
}

void TFFmpegList::SetPreviewBit(int bit, bool on)
{
    auto guard = Lock();
    for (auto& task : items_) SetTaskPreviewBit(*task, bit, on);
}

void TFFmpegList::PauseAll()
{
    auto guard = Lock();
    // Only a task with a worker that is not already suspended is suspended. Tasks that have not
    // started, or that run synchronously, are left alone.
    for (auto& task : items_)
        if (task->ConvertThread.load() && !task->Suspended()) task->Suspend();
}

void TFFmpegList::ResumeAll()
{
    auto guard = Lock();
    for (auto& task : items_)
        if (task->Suspended()) task->Resume();
}

// ---- TComponentLock ----

void TComponentLock::lock()
{
    if (IsMainThread()) {
        // A worker holding the lock may be waiting for the main thread right now.
        WaitServingMainThread([&] { return mutex_.try_lock(); }, std::chrono::milliseconds(1));
    } else {
        mutex_.lock();
    }
    // depth_ counts nested locks by the holding thread. owner_ is recorded only on the outermost
    // lock, so the holder can be checked through HeldByCurrentThread.
    if (depth_++ == 0) owner_ = std::this_thread::get_id();
}

void TComponentLock::unlock()
{
    // owner_ is cleared while the mutex is still held, so the next thread to take the mutex never
    // sees a stale owner.
    if (--depth_ == 0) owner_ = std::thread::id();
    mutex_.unlock();
}

// ---- Terminate deliveries ----

// Calls a terminate handler with the values it was created with, after every earlier delivery
// of the component has returned.
class TCustomTranskit::TDoTerminateThread {
public:
    // The thread waits until servedTicket_ equals its own ticket, so handlers run one at a time in
    // the order Deliver handed out tickets. Afterwards it advances servedTicket_ and wakes the
    // others. Handler values are captured by copy, while owner is captured by reference and must
    // outlive the thread.
    TDoTerminateThread(TCustomTranskit& owner, uint64_t ticket, TTerminateEvent handler, int index,
                       bool finished, bool exception, std::string message)
    {
        thread_ = std::thread([&owner, ticket, handler = std::move(handler), index, finished,
                               exception, message = std::move(message), this] {
            {
                std::unique_lock guard(owner.deliveryLock_);
                owner.deliveryTurn_.wait(guard, [&] { return owner.servedTicket_ == ticket; });
            }
            // A throwing handler is only logged, because the ticket must still advance; otherwise
            // every later delivery would wait forever.
            try {
                handler(index, finished, exception, message);
            } catch (const std::exception& e) {
                LogMessage(&owner, llError, e.what());
            }
            {
                std::lock_guard guard(owner.deliveryLock_);
                ++owner.servedTicket_;
                // done_ is set under the same lock as the ticket, so Deliver's reaping sees a
                // thread as done only after its ticket is served.
                done_ = true;
            }
            owner.deliveryTurn_.notify_all();
        });
    }
    // Joining blocks until the handler has run. Deliver destroys only threads marked done, and
    // WaitDeliveries destroys them only after every ticket is served.
    ~TDoTerminateThread() { thread_.join(); }
    bool Done() const { return done_; }  // deliveryLock_ held

private:
    bool done_ = false;  // guarded by the owner's deliveryLock_
    std::thread thread_;
};

// Without async_, the handler runs at once on the calling thread. With it, each call takes the
// next ticket and gets a new thread, and threads already done are reaped on the way.
void TCustomTranskit::Deliver(int index, bool finished, bool exception, const std::string& message)
{
    if (!OnTerminate) return;
    if (!async_) {
        try {
            OnTerminate(index, finished, exception, message);
        } catch (const std::exception& e) {
            LogMessage(this, llError, e.what());
        }
        return;
    }
    std::vector<std::unique_ptr<TDoTerminateThread>> finishedThreads;
    std::lock_guard guard(deliveryLock_);
    // Reap the deliveries that are over (their threads have nothing left to do but return).
    for (auto it = deliveries_.begin(); it != deliveries_.end();) {
        if ((*it)->Done()) {
            finishedThreads.push_back(std::move(*it));
            it = deliveries_.erase(it);
        } else {
            ++it;
        }
    }
    // nextTicket_ is taken under deliveryLock_, so tickets follow the order of Deliver calls;
    // DoTerminate makes those calls under lock_, in the order tasks end.
    deliveries_.push_back(std::make_unique<TDoTerminateThread>(
        *this, nextTicket_++, OnTerminate, index, finished, exception, message));
    // finishedThreads are joined after the lock is released (declared before the guard).
}

// First waits, while still serving the main thread, until every issued ticket is served, so
// handlers that call into the main thread can finish. It then moves the thread list out under the
// lock and joins the threads as the local vector is destroyed, after the lock is released.
void TCustomTranskit::WaitDeliveries()
{
    WaitServingMainThread([&] {
        std::lock_guard guard(deliveryLock_);
        return servedTicket_ == nextTicket_;
    });
    std::vector<std::unique_ptr<TDoTerminateThread>> threads;
    {
        std::lock_guard guard(deliveryLock_);
        threads.swap(deliveries_);
    }
}

// ---- Set-up of a task ----

namespace {

void OpenTaskInput(TFFmpeg& task, const std::wstring& fileName)
{
    // A refused open becomes an exception carrying the task's error text, so QueueTask and
    // SetTaskOutput can handle every failure in one catch.
    if (!task.OpenInput(fileName)) throw FFmpegException(task.ErrorText);
}

void OpenTaskOutput(TFFmpeg& task, const std::wstring& fileName, bool join)
{
    if (task.OpenOutput(fileName, join) < 0) throw FFmpegException(task.ErrorText);
}

}  // namespace

void TCustomTranskit::WireTask(TFFmpeg& task)
{
    // The preview flags are copied from the component's current settings; later changes reach
    // queued tasks through SetPreview and SetPreviewBitmap.
    task.PreviewState.SetPreviewFlags((Preview() ? PREVIEW_WINDOW : 0) |
                                      (PreviewBitmap() ? PREVIEW_BITMAP : 0));
    // Each callback casts the job back to TFFmpeg, because these callbacks are only set on the
    // component's own TFFmpeg tasks.
    task.PreviewState.SetPreviewBitmapCallback(
        [this](TCustomFFmpeg* job, TBitmap* bitmap, int frameNumber, int64_t pts) {
            DoPreviewBitmap(static_cast<TFFmpeg*>(job), bitmap, frameNumber, pts);
        });
    task.OnRunProgress = [this](TCustomFFmpeg& job, int frameNumber, int fps, int duration,
                                float quality, float bitRate, int64_t size, int total) {
        DoProgress(static_cast<TFFmpeg*>(&job), frameNumber, fps, duration, quality, bitRate, size,
                   total);
    };
    task.OnRunWarning = [this](TCustomFFmpeg& job, const std::string& text) {
        DoWarning(static_cast<TFFmpeg*>(&job), text);
    };
    task.OnRunTerminate = [this](TCustomFFmpeg& job) {
        auto& ended = static_cast<TFFmpeg&>(job);
        try {
            ended.Probe().AttachContext(nullptr);  // its input is closed now
        } catch (const std::exception&) {
        }
        DoTerminate(&ended);
    };
}

void TCustomTranskit::WireHooks(TFFmpeg& task, const TOutputOptions& options)
{
    // The hook modes exclude each other. A custom hook wins over a before hook, and HookRanges are
    // parsed only when neither is chosen; for example, "1000-2000" passes one range of
    // 1,000,000..2,000,000 µs.
    if (options.UseCustomHook) {
        task.HookRunner.SetCustomHook([this](TCustomFFmpeg* job, TBitmap* bitmap, int frameNumber,
                                             int64_t pts, bool& update, bool& stop) {
            DoCustomHook(static_cast<TFFmpeg*>(job), bitmap, frameNumber, pts, update, stop);
        });
    } else if (options.UseBeforeHook) {
        task.HookRunner.SetBeforeHook([this](TCustomFFmpeg* job, int64_t pts, THookAction& action) {
            DoBeforeHook(static_cast<TFFmpeg*>(job), pts, action);
        });
    } else {
        std::vector<THookRange> ranges;
        for (const TTimeRange& r : ParseHookRanges(options.HookRanges)) ranges.push_back({r.Start, r.End});
        // The pointer refers to a local vector, so SetHookRanges must take its own copy before
        // this function returns.
        task.HookRunner.SetHookRanges(ranges.data(), static_cast<int>(ranges.size()));
    }
}

// ---- Construction and destruction ----

TCustomTranskit::TCustomTranskit() : probe_(std::make_unique<TAVProbe>()) {}

TCustomTranskit::~TCustomTranskit() { Shutdown(); }

void TCustomTranskit::Shutdown()
{
    // shutDown_ makes a second call do nothing, for example the destructor's call after an
    // explicit Shutdown.
    if (shutDown_) return;
    shutDown_ = true;
    {
        // An event delivery in progress finishes first; then nothing new starts.
        std::lock_guard guard(lock_);
        // Zeroing remaining_ under lock_ means any handler still running under that lock finishes
        // first, and no ending task starts another while the list is cleared.
        remaining_ = 0;
    }
    tasks_.Clear();
    WaitDeliveries();
}

// ---- Properties ----

void TCustomTranskit::SetProgressInterval(int value) { progressInterval_ = value <= 100 ? 100 : value; }

void TCustomTranskit::SetPreview(bool value)
{
    // Existing tasks are updated first; the stored value is what WireTask gives to tasks queued
    // later.
    tasks_.SetPreviewBit(PREVIEW_WINDOW, value);
    preview_ = value;
}

void TCustomTranskit::SetPreviewBitmap(bool value)
{
    tasks_.SetPreviewBit(PREVIEW_BITMAP, value);
    previewBitmap_ = value;
}

// ---- Operations ----

bool TCustomTranskit::LoadLibraries(const std::wstring& libraryFolder)
{
    TFFmpegLoader& loader = FFLoader();
    loader.SetLibraryPath(libraryFolder);
    const bool loaded = loader.Load(ConverterLibraries);
    // The message is replaced only on failure; a successful load leaves the earlier message in
    // place.
    if (!loaded) lastErrorMessage_ = loader.LastErrMsg();
    return loaded;
}

void TCustomTranskit::ClearTaskList()
{
    {
        // remaining_ is zeroed in its own scope so lock_ is released before Clear. Each ending
        // task runs DoTerminate, which takes lock_, and Clear waits for those ends. The run state
        // is reset only after every worker is gone.
        std::lock_guard guard(lock_);
        remaining_ = 0;
    }
    tasks_.Clear();
    lastErrorMessage_.clear();
    std::lock_guard guard(lock_);
    async_ = false;
    ended_ = 0;
    nextIndex_ = -1;
    allEndedRaised_ = false;
}

int TCustomTranskit::QueueTask(const std::wstring& fileName, TInputOptions* options)
{
    // The task is fully built before it joins the list. On any failure it is destroyed along with
    // the unique_ptr and -1 is returned, so the list only gets tasks whose input opened.
    auto task = std::make_unique<TFFmpeg>();
    bool opening = false;
    try {
        task->Reset();
        task->SetVerbosity(verbosity_);
        if (options) {
            // A caller's record without a FileName is filled in place, so the caller sees the name
            // used; the task keeps its own copy of the record.
            if (options->FileName.empty()) options->FileName = fileName;
            task->InputOptions = *options;
            ApplyInputOptions(*task, *options);
        } else {
            task->InputOptions = TInputOptions();
        }
        opening = true;
        OpenTaskInput(*task, fileName);
        opening = false;
        // The probe is attached to the newest input context, at input_count - 1.
        task->Probe().AttachContext(task->input_contexts[task->input_count - 1]);
    } catch (const std::exception& e) {
        // opening marks the open call. Only a failure there prefers the task's ErrorText; failures
        // while applying options keep the exception's text.
        lastErrorMessage_ = opening && !task->ErrorText.empty() ? task->ErrorText : e.what();
        return -1;
    }
    return AddTask(std::move(task));
}

int TCustomTranskit::AddTask(std::unique_ptr<TFFmpeg> task)
{
    WireTask(*task);
    return tasks_.Add(std::move(task));
}

bool TCustomTranskit::SetTaskPreviewInterval(int index, int64_t interval, bool videoTime)
{
    // Returns false for an index that is not in the list.
    TFFmpeg* task = tasks_.Get(index);
    if (!task) return false;
    task->PreviewInterval = interval;
    task->PreviewByPictureTime = videoTime;
    return true;
}

bool TCustomTranskit::CheckTaskOptions(const TInputOptions& input, const TOutputOptions& output)
{
    // Both records are applied to a throwaway job without opening any file, so field and option
    // errors surface as they would in QueueTask and SetTaskOutput. Stream-stage option lines are
    // not applied here.
    try {
        TCustomFFmpeg job;
        job.Reset();
        ApplyInputOptions(job, input);
        ApplyOutputOptions(job, output);
        // Each codec name is looked up as an encoder, except names that start with "copy".
        for (const std::string* codec : {&output.VideoCodec, &output.AudioCodec})
            if (!codec->empty() && codec->find("copy") != 0 && !ff::avcodec_find_encoder_by_name(codec->c_str()))
                throw FFmpegException(Format("Unknown encoder '%s'", codec->c_str()));
    } catch (const std::exception& e) {
        lastErrorMessage_ = e.what();
        return false;
    }
    return true;
}

bool TCustomTranskit::KnowsTaskOption(const std::string& name)
{
    TCustomFFmpeg job;
    job.Reset();
    return job.KnowsOption(name);
}

std::string TCustomTranskit::FormatExtension(const std::string& format)
{
    // Only the first of the muxer's comma-separated extensions is returned, lower-cased, so
    // "Ts,M2t" gives "ts". An unknown format, or one with no extensions, gives empty text.
    const AVOutputFormat* muxer = ff::av_guess_format(format.c_str(), nullptr, nullptr);
    if (!muxer || !muxer->extensions || !*muxer->extensions) return std::string();
    std::string list = muxer->extensions;
    list = list.substr(0, list.find(','));
    for (char& c : list) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return list;
}

bool TCustomTranskit::SetTaskOutput(int index, const std::wstring& fileName, TOutputOptions* options)
{
    TFFmpeg* task = tasks_.Get(index);
    if (!task) {
        lastErrorMessage_ = Format("List index out of bounds (%d)", index);
        return false;
    }
    bool opening = false;
    try {
        // Options are applied and hooks wired before the open. Stream-stage lines come only after
        // the open succeeds, and without options the task gets no hooks and joins no inputs.
        bool join = false;
        if (options) {
            if (options->FileName.empty()) options->FileName = fileName;
            task->OutputOptions = *options;
            ApplyOutputOptions(*task, *options);
            WireHooks(*task, *options);
            join = options->JoinInputs;
        } else {
            task->OutputOptions = TOutputOptions();
        }
        opening = true;
        OpenTaskOutput(*task, fileName, join);
        opening = false;
        if (options) ApplyOptionLines(*task, options->ExtraOptions, osStream);
    } catch (const std::exception& e) {
        lastErrorMessage_ = opening && !task->ErrorText.empty() ? task->ErrorText : e.what();
        return false;
    }
    return true;
}

void TCustomTranskit::StartTasks(int maxConcurrency)
{
    // A maxConcurrency above 0 runs the tasks on workers, at most that many at once; 0 or less
    // runs them one by one on this thread. With 5 tasks and maxConcurrency 2, two are started
    // here, and each DoTerminate starts one more until remaining_ reaches 0.
    std::unique_lock guard(lock_);
    nextIndex_ = 0;
    ended_ = 0;
    allEndedRaised_ = false;
    async_ = maxConcurrency > 0;
    maxConcurrency_ = std::max(1, maxConcurrency);
    started_ = 0;
    remaining_ = tasks_.Count();
    if (async_) {
        int n = maxConcurrency;
        // This start loop runs under lock_, so a task that ends at once waits in DoTerminate until
        // the first batch has been started.
        while (remaining_ > 0) {
            StartNext();
            if (--n <= 0) break;
        }
        return;
    }
    guard.unlock();
    // Synchronous: the runs happen outside the lock, so that a stop can reach them.
    for (;;) {
        TFFmpeg* task;
        {
            std::lock_guard again(lock_);
            if (remaining_ <= 0) break;
            --remaining_;
            // remaining_ and nextIndex_ change under lock_, so a StopTasks that zeroes remaining_
            // ends this loop once the current task returns.
            task = tasks_.Get(nextIndex_++);
        }
        if (task) StartTask(*task);
    }
}

void TCustomTranskit::StartNext()
{
    // A task that ended before its turn (stopped on its own) gives its turn to the next one.
    while (remaining_ > 0) {
        --remaining_;
        TFFmpeg* task = tasks_.Get(nextIndex_++);
        // A missing or claimed task still uses up one of remaining_, so the loop moves on to the
        // next index. If no task is left to start, nothing starts. Callers hold lock_.
        if (!task || task->Claimed()) continue;
        StartTask(*task);
        return;
    }
}

void TCustomTranskit::StartTask(TFFmpeg& task)
{
    task.ReportInterval = static_cast<int64_t>(ProgressInterval()) * 1000;
    task.DiscardOnStop = DiscardStoppedOutputs();
    // The tasks that will run beside this one share the cores; a lone task decodes on all of them.
    int tasksAtOnce = 1;
    // started_ - ended_ counts the tasks still running; it is clamped at 0 because ended_ also
    // counts tasks that ended without being started here. With maxConcurrency 4, one task running
    // and 5 remaining (this task already taken out), the result is min(4, 1 + 1 + 5) = 4. A last
    // task with nothing beside it gets 1.
    if (async_) tasksAtOnce = std::min(maxConcurrency_, std::max(0, started_ - ended_) + 1 + remaining_);
    task.DecoderThreads = SpareDecoderThreads(tasksAtOnce);
    if (async_) {
        ++started_;
        // started_ rises before the worker runs, so the task counts as running before it can end.
        if (TConvertThread* worker = task.Start(true, ThreadPriority())) worker->Start();
    } else {
        task.Start(false, ThreadPriority());
    }
}

void TCustomTranskit::PauseTasks() { tasks_.PauseAll(); }

void TCustomTranskit::ResumeTasks() { tasks_.ResumeAll(); }

void TCustomTranskit::StopTasks(bool wait)
{
    {
        std::lock_guard guard(lock_);
        remaining_ = 0;
    }
    // A handler that holds the component lock cannot wait: the ends it would wait for need it.
    tasks_.StopAll(wait && !lock_.HeldByCurrentThread());
}

// ---- Events ----

void TCustomTranskit::DoBeforeHook(TFFmpeg* task, int64_t pts, THookAction& action)
{
    // Hooks are called on the task's own thread, with neither lock_ nor a switch to the main
    // thread.
    if (OnBeforeHook) OnBeforeHook(task->Index, pts, action);
}

void TCustomTranskit::DoCustomHook(TFFmpeg* task, TBitmap* bitmap, int frameNumber, int64_t pts,
                                   bool& update, bool& stopHook)
{
    if (OnCustomHook) OnCustomHook(task->Index, bitmap, frameNumber, pts, update, stopHook);
}

void TCustomTranskit::DoPreviewBitmap(TFFmpeg* task, TBitmap* bitmap, int frameNumber, int64_t pts)
{
    if (!OnPreviewBitmap) return;
    const int index = task->Index;
    // Preview bitmaps reach the handler on the main thread, while progress and warning handlers
    // run on the task's thread under lock_.
    CallInMainThread([&] { OnPreviewBitmap(index, bitmap, frameNumber, pts); });
}

void TCustomTranskit::DoProgress(TFFmpeg* task, int frameNumber, int fps, int currentDuration,
                                 float quality, float bitRate, int64_t currentSize, int totalDuration)
{
    if (!OnProgress) return;
    // lock_ makes the handlers of concurrent tasks run one at a time and keeps them apart from
    // DoTerminate's bookkeeping.
    std::lock_guard guard(lock_);
    OnProgress(task->Index, frameNumber, fps, currentDuration, quality, bitRate, currentSize,
               totalDuration);
}

void TCustomTranskit::DoWarning(TFFmpeg* task, const std::string& text)
{
    if (!OnWarning) return;
    std::lock_guard guard(lock_);
    OnWarning(task->Index, text);
}

void TCustomTranskit::DoTerminate(TFFmpeg* task)
{
    std::lock_guard guard(lock_);
    // A nullptr task only forces the final event. For a real task, the counts decide between
    // starting the next task and raising the final event. In a synchronous run of 3 tasks, the
    // third ends with remaining_ at 0 and ended_ at 3, which equals Count(), so the final event is
    // raised.
    if (!task) {
        RaiseAllEnded();
        return;
    }
    // The task's delivery is queued before anything below can queue the index -1 one, and
    // deliveries run in queue order.
    Deliver(task->Index, task->Finished, task->ErrorOccurred, task->ErrorMessage);
    ++ended_;
    if (remaining_ > 0) {
        if (async_) StartNext();
    } else if (tasks_.Count() <= ended_) {
        RaiseAllEnded();
    }
}

void TCustomTranskit::RaiseAllEnded()
{
    // allEndedRaised_ keeps the index -1 delivery to one per run; StartTasks and ClearTaskList
    // reset it.
    if (allEndedRaised_) return;
    allEndedRaised_ = true;
    Deliver(-1, true, false, std::string());
}

}  // namespace quorlane
