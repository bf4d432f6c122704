/*
 * Runs one conversion of a list of input rows across engine components (slots), each converting
 * one row at a time. Start queues every row from the first one not marked done, creates slots
 * whose callbacks turn engine reports into Events, and FillSlots hands rows to free slots through
 * StartRow. The callbacks run on other threads and only Post to a locked queue; ProcessEvents
 * applies them on the caller's thread, so slot and row state is touched there only. Each task
 * writes to a temporary file that PlaceOutput moves to its final name; OnSlotDone records the
 * row's end and refills the slots, and Finish runs once no slot is busy.
 */
#include "ConversionRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "ExamplePage.h"
#include "FileWrite.h"
#include "Letterbox.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "OutputFormats.h"
#include "OutputPicture.h"
#include "TaskOptions.h"
#include "Transkit.h"

namespace quorlane::core {

namespace {

// Only "/" is taken as a folder separator.
std::wstring FileNamePart(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Empty when the file is gone (or never was), else why it stays.
std::string RemoveFile(const std::wstring& path)
{
    // An empty path means there was nothing to remove and counts as gone.
    if (path.empty()) return std::string();
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(WideToSystem(path)), ec);
    // The error_code overload does not throw, and a file that does not exist is not an error for
    // it, so only a real failure gives a message.
    return ec ? ec.message() : std::string();
}

// A partial output that stays behind is said, never left unreported.
void RemovePartial(const std::wstring& path, RowEnd& end)
{
    const std::string why = RemoveFile(path);
    if (why.empty()) return;
    end.LeftBehind = WideToSystem(path);
    // Appends after any earlier message with "; " so the row's own reason is kept in front.
    end.Message += (end.Message.empty() ? "" : "; ") + Format("the partial output %s could not be removed: %s",
                                                             end.LeftBehind.c_str(), why.c_str());
}

}  // namespace

// Zero or negative asks become 1; anything above MaxJobs becomes MaxJobs.
int ClampJobs(int jobs) { return std::clamp(jobs, 1, MaxJobs); }

std::string ProgressText(int currentMs, int totalMs)
{
    // A zero or negative total gives empty text, which OnProgress takes as "nothing to show".
    if (totalMs <= 0) return std::string();
    // The product is formed in 64 bits because a long file overflows int: 30,000,000 ms times 100
    // is past INT32_MAX. For 45000 of 180000 ms the text is "25.00%".
    const int64_t p = static_cast<int64_t>(currentMs) * 100;
    return Format("%.2f%%", static_cast<double>(p) / totalMs);
}

// A copy of one engine report, made on the engine's thread and applied later by ProcessEvents;
// slot tells which component sent it.
struct ConversionRun::Event {
    enum Kind { Progress, Warning, TaskEnd, AllEnded };
    Kind kind = Progress;
    Slot* slot = nullptr;
    int fps = 0;
    int current = 0;
    int total = 0;
    int64_t size = 0;
    bool finished = false;
    bool exception = false;
    std::string message;
};

// One engine component with at most one task.
struct ConversionRun::Slot {
    // Slots are held by unique_ptr, so the Slot pointer captured in each callback stays valid
    // while slots_ grows.
    std::unique_ptr<TTranskit> kit = std::make_unique<TTranskit>();
    // The caller's thread only.
    bool busy = false;
    // -1 while the slot is free; otherwise an index into rows_.
    int row = -1;
    std::wstring name;       // the pattern's name for the row
    std::wstring finalName;  // the name meant for it: name or one of its "_k"
    std::wstring output;     // folder + the final name (the one taken, once moved)
    std::wstring temp;       // where the task writes; empty once moved
    // Set by PlaceOutput and copied into the row's end; cleared at the start of each OnSlotDone so
    // an earlier row's path is never reported again.
    std::wstring kept;       // a finished output that could not be moved to its name
    bool finished = false;
    bool exception = false;
    std::string message;
    // When the task was started; OnProgress measures the estimate from here.
    std::chrono::steady_clock::time_point started{};
};

ConversionRun::ConversionRun(ConversionView& view, RunActions actions) : view_(view), actions_(std::move(actions)) {}

ConversionRun::~ConversionRun()
{
    // Stops any run still going and waits for its end, processing events so each busy row is
    // closed and its partial file dealt with.
    Close();
    // The components go first: their delivery threads may still be posting.
    slots_.clear();
}

void ConversionRun::SetWaker(std::function<void()> waker)
{
    // Post reads the waker under the same lock, so it may be replaced while engine threads are
    // posting.
    std::lock_guard guard(eventsLock_);
    waker_ = std::move(waker);
}

void ConversionRun::Post(Event event)
{
    std::function<void()> waker;
    {
        std::lock_guard guard(eventsLock_);
        events_.push_back(std::move(event));
        // The waker is copied and called after the lock is released, so it never runs with
        // eventsLock_ held.
        waker = waker_;
    }
    // Wakes WaitUntilEnded when it is blocked on the condition.
    eventsQueued_.notify_all();
    if (waker) waker();
}

bool ConversionRun::Start(InputRows& rows, const RunSettings& settings)
{
    // A second Start during a run is refused without touching the current run's state.
    if (running_) return false;
    end_ = RunEnd();
    int first = -1;
    for (int r = 0; r < rows.Count(); ++r)
        if (rows[r].Progress != DoneProgressText) {
            first = r;
            break;
        }
    if (first < 0) {
        // A copy is handed over so the view may start a new run from RunEnded, which resets end_.
        const RunEnd nothing = end_;
        view_.RunEnded(nothing);
        return false;
    }
    rows_ = &rows;
    settings_ = settings;
    // No more slots than rows to convert.
    settings_.Jobs = std::min(ClampJobs(settings.Jobs), rows.Count() - first);
    end_.WorkRemained = true;
    pending_.clear();
    for (int r = first; r < rows.Count(); ++r) pending_.push_back(r);
    runFirst_ = first;
    rowPercent_.assign(rows.Count(), 0.0);
    // Slots are only ever added, so components from a larger earlier run stay and are reused;
    // FillSlots looks at the first Jobs of them only.
    while (static_cast<int>(slots_.size()) < settings_.Jobs) {
        auto slot = std::make_unique<Slot>();
        Slot* s = slot.get();
        s->kit->OnProgress = [this, s](int, int, int fps, int current, float, float, int64_t size, int total) {
            Event e;
            e.kind = Event::Progress;
            e.slot = s;
            e.fps = fps;
            e.current = current;
            e.total = total;
            e.size = size;
            Post(std::move(e));
        };
        s->kit->OnWarning = [this, s](int, const std::string& message) {
            Event e;
            e.kind = Event::Warning;
            e.slot = s;
            e.message = message;
            Post(std::move(e));
        };
        s->kit->OnTerminate = [this, s](int index, bool finished, bool exception, const std::string& message) {
            Event e;
            // A negative index marks the end of the component's whole task list and becomes
            // AllEnded; it is AllEnded, not TaskEnd, that closes the row.
            e.kind = index < 0 ? Event::AllEnded : Event::TaskEnd;
            e.slot = s;
            e.finished = finished;
            e.exception = exception;
            e.message = message;
            Post(std::move(e));
        };
        slots_.push_back(std::move(slot));
    }
    running_ = true;
    stopped_ = false;
    paused_ = false;
    view_.ShowConverting(true);
    view_.ShowPauseCaption("Pause");
    view_.ShowBar(0);
    view_.ShowRunPercent(0);
    // If every queued row is refused, FillSlots already ends the run, so RunEnded reaches the view
    // before Start returns true.
    FillSlots();
    return true;
}

void ConversionRun::FillSlots()
{
    // Each pass takes the next pending row for the first free slot among the first Jobs; a refused
    // row leaves that slot free for the row after it.
    while (running_ && !stopped_ && !pending_.empty()) {
        Slot* free = nullptr;
        for (int i = 0; i < settings_.Jobs && !free; ++i)
            if (!slots_[i]->busy) free = slots_[i].get();
        if (!free) break;
        const int row = pending_.front();
        pending_.pop_front();
        RowEnd end;
        end.Row = row;
        end.Outcome = RowOutcome::Refused;
        // On refusal StartRow has filled end with the reason and, for a skip, the Skipped outcome.
        if (StartRow(*free, row, end)) continue;
        // The row shows why, and the run goes on with the next one; a row done elsewhere is done.
        const std::string text = end.Outcome == RowOutcome::Skipped ? std::string(DoneProgressText) : end.Message;
        (*rows_)[row].Progress = text;
        view_.ShowRowProgress(row, text);
        end_.Rows.push_back(end);
        // A refused or skipped row counts as complete in the run's percent.
        rowPercent_[row] = 100.0;
        view_.RowEnded(end);
    }
    // With no slot busy, because every row was refused or none is left, the run ends here; the
    // last OnSlotDone reaches Finish the same way.
    if (running_ && std::none_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->busy; })) {
        Finish();
        return;
    }
    UpdateCaption();
    UpdateRunPercent();
}

// except lets a slot ignore its own reservation; nullptr checks every busy slot.
bool ConversionRun::NameHeld(const std::wstring& name, const Slot* except) const
{
    for (const auto& s : slots_)
        if (s.get() != except && s->busy && s->finalName == name) return true;
    return false;
}

bool ConversionRun::StartRow(Slot& slot, int row, RowEnd& refusal)
{
    const InputRow& r = (*rows_)[row];
    TTranskit& kit = *slot.kit;
    kit.ClearTaskList();
    const std::wstring inputName = SystemToWide(r.Info.FileName);

    // The final name is chosen now, so rows of one run keep their order in the "_k" series; it is
    // taken only when the task has finished, and checked again then.
    const std::wstring& dir = settings_.OutputFolder;
    const std::string folder = WideToSystem(dir);
    const std::wstring name = OutputNameFor(settings_.NamePattern, settings_.NameToken, inputName);
    // Under Number an existing file never blocks the row: a free numbered name is chosen below
    // instead.
    if (settings_.IfExists != ExistingOutput::Number) {
        // A path reported as IsInput refuses the row whatever IfExists says.
        const ExistingState state = ExistingOutputState(dir + name, r.Info.FileName);
        if (state == ExistingState::IsInput) {
            refusal.Message = IsInputText(dir + name);
            return false;
        }
        if (state == ExistingState::Done) {
            refusal.Output = dir + name;
            // Skip records the row as Skipped, which FillSlots shows as done; the other mode
            // refuses it with the existing path in Output.
            if (settings_.IfExists == ExistingOutput::Skip) {
                refusal.Outcome = RowOutcome::Skipped;
                refusal.Message = "already done: " + WideToSystem(dir + name) + " exists";
            } else {
                refusal.Message = "The output file already exists: " + WideToSystem(dir + name);
            }
            return false;
        }
        // Under Fail a name already reserved by a busy slot of this run is refused, since that
        // slot will take it when it finishes.
        if (settings_.IfExists == ExistingOutput::Fail && NameHeld(name, nullptr)) {
            refusal.Message = "Another file of this run has the output name " + WideToSystem(dir + name);
            return false;
        }
    }
    // Every missing level of the folder is made (it may also have gone since the last row).
    if (!folder.empty()) refusal.Message = PrepareOutputFolder(folder);
    if (!refusal.Message.empty()) return false;
    std::wstring finalName = name;
    // k counts up from 1 until NumberedOutputName gives a name that neither exists on disk nor is
    // held by a busy slot.
    if (settings_.IfExists == ExistingOutput::Number)
        for (unsigned k = 1; PathTaken(dir + finalName) || NameHeld(finalName, nullptr); ++k)
            finalName = NumberedOutputName(name, settings_.OutputExt, k);
    // A name the folder cannot take is refused now, not after the whole conversion.
    refusal.Message = OutputNameLengthProblem(dir, finalName);
    if (!refusal.Message.empty()) return false;

    if (!r.Probed) {
        // Added without opening it because its output existed; now it is converted after all.
        ProbedFile probed;
        if (!ProbeInputFile(kit.Probe(), r.Info.FileName, probed)) {
            refusal.Message = WithoutFileName(r.Info.FileName, kit.Probe().LastErrMsg());
            return false;
        }
        InputRow& target = (*rows_)[row];
        const InputRow made = MakeInputRow(r.Info.FileName, CheckInputFile(r.Info.FileName), &probed);
        // Only these four fields come from the fresh row; the rest of the row, trims and comment
        // included, stays as it was.
        target.Info.PictureAspect = made.Info.PictureAspect;
        target.TotalTime = made.TotalTime;
        target.FileSize = made.FileSize;
        target.Probed = true;
    }

    TInputOptions input;
    input.FileName = inputName;
    // Offsets up to INT32_MAX ms go in the millisecond field; larger ones are passed as
    // microseconds.
    if (r.Info.TrimStartMs > 0) {
        if (r.Info.TrimStartMs <= INT32_MAX)
            input.StartOffsetMs = static_cast<int>(r.Info.TrimStartMs);
        else
            input.StartOffsetUs = r.Info.TrimStartMs * 1000;
    }
    TOutputOptions output;
    output.DurationMs = r.Info.TrimDurationMs;
    output.Comment = r.Info.Comment;
    output.TargetNorm = 0;
    output.SubtitleDisable = true;
    output.TasksAtOnce = settings_.Jobs;  // every slot's task runs on its share of the cores
    if (const OutputFormat* format = FindOutputFormat(settings_.Format))
        ApplyFormatOptions(*format, settings_.Preset, r.Info.PictureAspect, settings_.OutputExt, output);
    else  // not one of the list: the preset alone, the codecs follow the container
        ApplyPresetToOutput(settings_.Preset,
                            ComputeLetterbox(settings_.Preset.Width, settings_.Preset.Height, r.Info.PictureAspect),
                            output);
    // Adjust runs after the format and preset have been applied, so what it changes wins.
    if (settings_.Adjust) settings_.Adjust(r, input, output);

    kit.SetThreadPriority(settings_.Priority);
    kit.SetDiscardStoppedOutputs(true);  // a stopped row's output is deleted: it need not be finished
    kit.SetProgressInterval(settings_.ProgressIntervalMs);
    // The task is queued before the temp file is made, so a refused input leaves no file behind.
    const int task = kit.QueueTask(inputName, &input);
    if (task < 0) {
        refusal.Message = WithoutFileName(r.Info.FileName, kit.LastErrorMessage());
        return false;
    }
    std::string why;
    // The task writes under this temporary name; the final name is taken only in PlaceOutput,
    // after the conversion has finished.
    const std::wstring temp = CreateTempOutput(dir, finalName, why);
    if (temp.empty()) {
        refusal.Message = "Cannot create the output file in " + folder + ": " + why;
        kit.ClearTaskList();
        return false;
    }
    output.FileName.clear();
    if (!kit.SetTaskOutput(task, temp, &output)) {
        // OutputStage marks a refusal made after the temp file exists, and RemovePartial then
        // deletes that file or reports it.
        refusal.OutputStage = true;
        refusal.Message = WithoutFileName(r.Info.FileName, kit.LastErrorMessage());
        kit.ClearTaskList();
        RemovePartial(temp, refusal);
        return false;
    }
    // BeforeStart sees the queued task with its output set, just before it starts.
    if (settings_.BeforeStart)
        settings_.BeforeStart(row, kit, task);

    slot.busy = true;
    slot.row = row;
    slot.name = name;
    slot.finalName = finalName;
    slot.output = dir + finalName;
    slot.temp = temp;
    slot.finished = false;
    slot.exception = false;
    slot.message.clear();
    slot.started = std::chrono::steady_clock::now();
    if (paused_) {
        // A new file puts the run back to running.
        for (auto& s : slots_) s->kit->ResumeTasks();
        paused_ = false;
    }
    view_.ShowPauseCaption("Pause");
    // With one job the bar belongs to the file, so it goes back to zero for each row.
    if (settings_.Jobs == 1) view_.ShowBar(0);
    kit.StartTasks(1);
    // The row is active from its start, before its first progress report.
    RowActivity activity;
    activity.Row = row;
    activity.Output = slot.output;
    view_.RowActive(activity);
    return true;
}

void ConversionRun::UpdateCaption()
{
    std::vector<std::wstring> names;
    // Only slots within the first Jobs are named, in slot order.
    for (int i = 0; i < settings_.Jobs && i < static_cast<int>(slots_.size()); ++i)
        if (slots_[i]->busy) names.push_back(FileNamePart(SystemToWide((*rows_)[slots_[i]->row].Info.FileName)));
    if (names.empty()) return;
    std::wstring text;
    // Two busy rows a.mp4 and b.mkv give "a.mp4, b.mkv files are being converted."
    for (const std::wstring& n : names) text += (text.empty() ? L"" : L", ") + n;
    if (paused_)
        text += names.size() == 1 ? L" file is paused." : L" files are paused.";
    else
        text += names.size() == 1 ? L" file is being converted." : L" files are being converted.";
    view_.ShowFileCaption(WideToSystem(text));
}

std::string ConversionRun::NamedAsOutput(const Slot& slot, std::string text) const
{
    // The engine names the file it writes, which is the hidden one the output is moved from.
    const std::string temp = WideToSystem(slot.temp);
    const std::string output = WideToSystem(slot.output);
    // Once the output has been moved, temp is empty and the text is returned unchanged.
    if (temp.empty()) return text;
    // The search goes on past the inserted path, so a temp path occurring inside the output path
    // is not replaced again.
    for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at + output.size()))
        text.replace(at, temp.size(), output);
    return text;
}

void ConversionRun::UpdateRunPercent()
{
    // Rows from runFirst_ count equally; rows at 100, 50, 0 and 0 give 150 / 4, truncated to 37.
    const int count = rows_->Count() - runFirst_;
    if (count <= 0) return;
    double sum = 0;
    for (int r = runFirst_; r < rows_->Count(); ++r) sum += rowPercent_[r];
    const int percent = std::clamp(static_cast<int>(sum / count), 0, 100);
    view_.ShowRunPercent(percent);
    // One file at a time the bar is the file's; with more it is the run's.
    if (settings_.Jobs > 1) view_.ShowBar(percent);
}

bool ConversionRun::ProcessEvents()
{
    bool any = false;
    for (;;) {
        Event e;
        {
            // The lock is held only to take one event, so handlers run unlocked and engine threads
            // can keep posting meanwhile.
            std::lock_guard guard(eventsLock_);
            if (events_.empty()) break;
            e = std::move(events_.front());
            events_.pop_front();
        }
        any = true;
        Slot& slot = *e.slot;
        // Reports for a slot that has already gone free, arriving after its AllEnded, are dropped.
        if (!slot.busy) continue;
        switch (e.kind) {
        case Event::Progress: OnProgress(slot, e.fps, e.current, e.size, e.total); break;
        case Event::Warning: view_.RowWarning(slot.row, NamedAsOutput(slot, e.message)); break;
        case Event::TaskEnd: OnTaskEnd(slot, e.finished, e.exception, e.message); break;
        case Event::AllEnded: OnSlotDone(slot); break;
        }
    }
    return any;
}

void ConversionRun::OnProgress(Slot& slot, int fps, int currentMs, int64_t size, int totalMs)
{
    const std::string text = ProgressText(currentMs, totalMs);
    if (text.empty()) return;
    const int64_t p = static_cast<int64_t>(currentMs) * 100;
    const int row = slot.row;
    (*rows_)[row].Progress = text;
    view_.ShowRowProgress(row, text);
    // The stored row percent is clamped to 0 to 100 even when the engine reports a position past
    // the total.
    rowPercent_[row] = std::clamp(static_cast<double>(p) / totalMs, 0.0, 100.0);
    if (settings_.Jobs == 1) view_.ShowBar(static_cast<int>(std::clamp<int64_t>(p / totalMs, 0, 100)));
    UpdateRunPercent();

    RowActivity activity;
    activity.Row = row;
    activity.Percent = rowPercent_[row];
    activity.Fps = fps;
    activity.Size = size;
    activity.Output = slot.output;
    // The estimate counts from the task's start, so set-up time is part of it.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - slot.started).count();
    // 60 s elapsed at 15000 of 60000 ms gives 60 * 45000 / 15000 = 180 s; at position 0 EtaSeconds
    // keeps its default.
    if (currentMs > 0 && totalMs > currentMs)
        activity.EtaSeconds = static_cast<int>(elapsed * (totalMs - currentMs) / currentMs + 0.5);
    else if (currentMs >= totalMs)
        activity.EtaSeconds = 0;
    view_.RowActive(activity);
}

// Only the result is noted here; the row is closed when AllEnded arrives and OnSlotDone reads
// these fields.
void ConversionRun::OnTaskEnd(Slot& slot, bool finished, bool exception, const std::string& message)
{
    slot.finished = finished;
    slot.exception = exception;
    slot.message = message;
}

RowOutcome ConversionRun::PlaceOutput(Slot& slot, RowEnd& end)
{
    std::string& message = end.Message;
    const std::wstring& dir = settings_.OutputFolder;
    const std::string temp = WideToSystem(slot.temp);
    std::wstring name = slot.finalName;
    // The reserved final name is tried first; k grows only under Number, when a name turned out to
    // be taken.
    for (unsigned k = 0;;) {
        const std::wstring path = dir + name;
        std::string error;
        // Taken means the target name is occupied and leaves the temp file in place for the
        // choices below.
        switch (MoveNoReplace(temp, WideToSystem(path), error, settings_.Move)) {
        case MoveResult::Moved:
            slot.output = path;
            slot.temp.clear();
            return RowOutcome::Finished;
        case MoveResult::Failed: {
            // A finished conversion is never thrown away: it stays under a visible name.
            slot.kept = KeepFinishedOutput(slot.temp, settings_.Move);
            slot.temp.clear();
            message = "Cannot move the finished output to " + WideToSystem(path) + ": " + error +
                      "; the finished output is kept as " + WideToSystem(slot.kept);
            return RowOutcome::Failed;
        }
        case MoveResult::Taken: break;
        }
        // Someone else finished an output under this name while the task ran.
        if (settings_.IfExists == ExistingOutput::Skip) {
            slot.output = path;
            message = "done elsewhere: " + WideToSystem(path) + " appeared meanwhile; this copy was discarded";
            RemovePartial(slot.temp, end);
            return RowOutcome::Skipped;
        }
        if (settings_.IfExists == ExistingOutput::Fail) {
            // The name is not ours, but the work is done: keep it where the user can see it.
            slot.output = path;
            slot.kept = KeepFinishedOutput(slot.temp, settings_.Move);
            slot.temp.clear();
            message = "The output file already exists: " + WideToSystem(path) +
                      " (it appeared meanwhile); the finished output is kept as " + WideToSystem(slot.kept);
            return RowOutcome::Failed;
        }
        // Under Number the next "_k" of the pattern name is tried, counting from 1 again and
        // passing over names held by other busy slots.
        do name = NumberedOutputName(slot.name, settings_.OutputExt, ++k);
        while (PathTaken(dir + name) || NameHeld(name, &slot));
    }
}

void ConversionRun::OnSlotDone(Slot& slot)
{
    RowEnd end;
    end.Row = slot.row;
    end.Output = slot.output;
    // The engine's own message, with the input's name removed, is the default reason for every
    // outcome below.
    end.Message = WithoutFileName((*rows_)[slot.row].Info.FileName, slot.message);
    slot.kept.clear();
    if (slot.finished) {
        end.Outcome = PlaceOutput(slot, end);
        end.Output = slot.output;
        end.Kept = slot.kept;
        // Skipped also shows as done; a failed placement keeps the row's last progress text.
        if (end.Outcome != RowOutcome::Failed) {
            (*rows_)[slot.row].Progress = DoneProgressText;
            view_.ShowRowProgress(slot.row, DoneProgressText);
        }
        if (end.Outcome == RowOutcome::Finished && settings_.PlaySoundAfter && actions_.PlaySound)
            actions_.PlaySound(settings_.SoundFile);
    } else if (stopped_) {
        end.Outcome = RowOutcome::Stopped;
        if (end.Message.empty()) end.Message = "stopped";
        // A stopped or failed task's partial output is removed, or named in the message if it
        // stays.
        RemovePartial(slot.temp, end);
    } else {
        end.Outcome = RowOutcome::Failed;
        if (end.Message.empty()) end.Message = "not converted";
        RemovePartial(slot.temp, end);
    }
    slot.temp.clear();
    rowPercent_[slot.row] = 100.0;
    // Only the row at index 0, and only in a run that was not stopped, writes the example page.
    if (!stopped_ && slot.row == 0 && settings_.WritePage) {
        // The page shows the file as it is, bands included; without a readable file, the preset's frame.
        const TLetterbox box = ComputeLetterbox(settings_.Preset.Width, settings_.Preset.Height,
                                                (*rows_)[0].Info.PictureAspect);
        // The preset's full frame, bands included, is the fallback size; ReadOutputPictureSize
        // replaces it with the written file's size when it can.
        int width = box.FrameWidth + box.PadLeft + box.PadRight;
        int height = box.FrameHeight + box.PadTop + box.PadBottom;
        // The container written decides; the format's own page kind otherwise.
        const OutputFormat* format = FindOutputFormat(settings_.Format);
        const ExamplePageKind* kind = ExamplePageFor(format ? format->PageKind : settings_.Format, settings_.OutputExt);
        ReadOutputPictureSize(slot.output, width, height, kind && kind->DisplayShape);
        if (kind)
            end_.Page = WriteExamplePage(*kind, settings_.TemplateFolder, slot.output, std::to_string(width),
                                         std::to_string(height));
    }
    slot.busy = false;
    slot.row = -1;
    slot.kit->ClearTaskList();  // frees the task; its files are closed already
    end_.Rows.push_back(end);
    view_.RowEnded(end);
    // The freed slot takes the next pending row, or the run finishes if none is busy.
    FillSlots();
}

void ConversionRun::Finish()
{
    running_ = false;
    struct stat st {};
    // The folder is opened only if it exists, and only for a run that was not stopped and had
    // work.
    const bool folderExists = stat(WideToSystem(settings_.OutputFolder).c_str(), &st) == 0;
    if (!stopped_ && settings_.OpenFolderAfter && end_.WorkRemained && folderExists && actions_.Open) {
        actions_.Open(settings_.OutputFolder);
        end_.OpenedFolder = settings_.OutputFolder;
    }
    if (settings_.ShowHtmlAfter && !stopped_ && !end_.Page.empty() &&
        stat(WideToSystem(end_.Page).c_str(), &st) == 0 && end_.WorkRemained && actions_.Open) {
        actions_.Open(end_.Page);
        end_.OpenedPage = end_.Page;
    }
    paused_ = false;
    view_.ShowConverting(false);
    view_.ShowFileCaption(std::string());
    view_.ShowBar(0);
    // The view may start the next run from here.
    rows_ = nullptr;
    const RunEnd ended = end_;
    view_.RunEnded(ended);
}

void ConversionRun::Stop()
{
    // Stopping twice or with no run does nothing.
    if (!running_ || stopped_) return;
    stopped_ = true;
    end_.Stopped = true;
    // With pending_ empty no new row starts; busy rows end through their AllEnded events and are
    // recorded as Stopped.
    pending_.clear();
    // A paused task is resumed by the component so that it sees the request.
    for (auto& s : slots_)
        if (s->busy) s->kit->StopTasks(true);
    paused_ = false;
    view_.ShowConverting(false);
}

void ConversionRun::Pause()
{
    // Pausing is ignored once a stop has been asked, since the stopping tasks must run to their
    // end.
    if (!running_ || stopped_ || paused_) return;
    for (auto& s : slots_)
        if (s->busy) s->kit->PauseTasks();
    paused_ = true;
    view_.ShowPauseCaption("Resume");
    UpdateCaption();
}

void ConversionRun::Resume()
{
    if (!running_ || !paused_) return;
    for (auto& s : slots_)
        if (s->busy) s->kit->ResumeTasks();
    paused_ = false;
    view_.ShowPauseCaption("Pause");
    UpdateCaption();
}

void ConversionRun::Close()
{
    // Without a run there is nothing to stop or wait for.
    if (!running_) return;
    Stop();
    WaitUntilEnded();
}

void ConversionRun::WaitUntilEnded(const std::function<bool()>& interrupt)
{
    // Loops until Finish clears running_; on the main thread it also runs queued main-thread calls
    // so this wait does not hold them up.
    while (running_) {
        if (IsMainThread()) ProcessMainThreadCalls();
        if (ProcessEvents()) continue;
        // interrupt lets the caller leave early with the run still going.
        if (interrupt && interrupt()) return;
        std::unique_lock guard(eventsLock_);
        // The 5 ms timeout bounds each wait even without a notify, so main-thread calls and
        // interrupt are checked regularly.
        eventsQueued_.wait_for(guard, std::chrono::milliseconds(5), [&] { return !events_.empty(); });
    }
}

}  // namespace quorlane::core
