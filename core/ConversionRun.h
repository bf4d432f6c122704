// The conversion run: converts the input rows, from the first one not at "100%", through the
// engine component, and reports to a view. Event-driven: the component's events are queued and
// served on the caller's thread by ProcessEvents (the windows from their event loop after the
// waker posts, the command line and tests from their own loop), in the order of the one-file-
// at-a-time sequence: a row's progress, its end, its example page, then the next row.
//
// With Jobs = N the run keeps its own queue of rows and N slots, each an engine component with
// at most one task, so at most N inputs and outputs are open; N = 1 is the windows' sequence.
// A task writes into a hidden temporary file beside its output and, once finished, the file is
// moved to its final name without replacing anything; a stopped or failed task leaves nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "InputRows.h"
#include "OutputNaming.h"
#include "OutputPlacement.h"
#include "PresetStore.h"
#include "ThreadPriority.h"

namespace quorlane {
class TTranskit;
struct TInputOptions;
struct TOutputOptions;
}  // namespace quorlane

namespace quorlane::core {

enum class RowOutcome {
    Finished,  // converted to the end
    Failed,    // the engine ended the task with an error
    Stopped,   // the user stopped the run; the partial output was deleted
    Refused,   // the task could not be set up; the reason is on the row
    Skipped,   // its output exists (done elsewhere); a copy made meanwhile was discarded
};

struct RowEnd {
    int Row = -1;
    RowOutcome Outcome = RowOutcome::Failed;
    std::string Message;  // the engine's or the set-up's reason; empty when finished
    std::wstring Output;  // the output's final path; empty when no name was meant
    bool OutputStage = false;  // refused while the output was set up (options, output file)
    std::wstring Kept;    // a finished output that could not get its final name: where it is
    std::string LeftBehind;    // a partial output that could not be removed (also said in Message)
};

// What a front end that shows more than the percentage may show of a running row.
struct RowActivity {
    int Row = -1;
    double Percent = 0.0;  // 0 to 100
    int Fps = -1;          // -1 when the output has no video
    int EtaSeconds = -1;   // from the task's start; -1 while unknown
    int64_t Size = 0;      // bytes written so far
    std::wstring Output;
};

struct RunEnd {
    bool Stopped = false;
    bool WorkRemained = false;  // false when every row was at "100%"
    std::wstring OpenedFolder;  // what the run opened at its end, empty when nothing
    std::wstring OpenedPage;
    std::wstring Page;          // the example page written for row 0, empty when none
    std::vector<RowEnd> Rows;   // in the order the rows ended
};

class ConversionView {
public:
    virtual ~ConversionView() = default;
    virtual void ShowRowProgress(int row, const std::string& text) = 0;  // the "Progress" cell
    virtual void ShowBar(int position) = 0;                              // 0 to 100
    virtual void ShowFileCaption(const std::string& caption) = 0;
    virtual void ShowConverting(bool converting) = 0;                    // false: idle
    virtual void ShowPauseCaption(const std::string& caption) = 0;       // "Pause" / "Resume"
    virtual void RowEnded(const RowEnd& end) = 0;
    virtual void RunEnded(const RunEnd& end) = 0;
    virtual void RowActive(const RowActivity& activity) {}
    // The whole run's share done, 0 to 100: the rows of the run count alike, an ended row as done.
    virtual void ShowRunPercent(int percent) {}
    // A warning the engine gave before converting the row (a format's limit, for example).
    virtual void RowWarning(int row, const std::string& text) {}
};

// The run's side effects outside the files, replaceable so tests record them.
struct RunActions {
    std::function<void(const std::wstring& target)> Open;       // a folder or a page
    // Starts the sound; the run goes on without waiting for its end.
    std::function<void(const std::wstring& waveFile)> PlaySound;
};

struct RunSettings {
    std::string Format = "SWF";  // with OutputExt, picks the example page (ExamplePageFor)
    TPresetValues Preset;
    std::wstring NamePattern = L"OriginalName.swf";
    std::wstring NameToken = OriginalNameToken;
    std::wstring OutputExt = L".swf";
    std::wstring OutputFolder;  // ending in "/"
    ExistingOutput IfExists = ExistingOutput::Number;
    bool OpenFolderAfter = false;
    bool PlaySoundAfter = false;
    bool ShowHtmlAfter = false;
    bool WritePage = true;
    int Jobs = 1;  // files at once, 1 to MaxJobs
    // The workers' scheduling priority; the windows lower it so that their own thread keeps
    // answering while the conversions use every core.
    TConvertPriority Priority = tpNormal;
    std::wstring TemplateFolder;  // the page templates (Data/Tamsvale/)
    std::wstring SoundFile;       // Data/click_22.wav
    int ProgressIntervalMs = 500;
    // How finished outputs are moved to their names (tests replace the system calls).
    MoveCalls Move = SystemMoveCalls();
    // After the preset's fields: the command line's own fields for a row's task.
    std::function<void(const InputRow& row, TInputOptions& input, TOutputOptions& output)> Adjust;
    // After the task's set-up, before it starts (the command line's snapshots): the row, its
    // component and the task's index there.
    std::function<void(int row, TTranskit& component, int task)> BeforeStart;
};

// The "Progress" text of a converted row: the next run starts at the first row without it.
inline constexpr const char* DoneProgressText = "100%";

// Files converted at once: the windows' choice and the command line's --jobs both keep to it.
inline constexpr int MaxJobs = 64;
int ClampJobs(int jobs);

// The "Progress" text of a row: current × 100 / total with two decimals and "%"; computed in
// 64 bits, so runs longer than six hours do not overflow. Empty when total is unknown.
std::string ProgressText(int currentMs, int totalMs);

class ConversionRun {
public:
    ConversionRun(ConversionView& view, RunActions actions);
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Called on the engine's threads whenever an event was queued; the windows post a wake-up.
    void SetWaker(std::function<void()> waker);

    // Starts a run over the rows (which must stay as they are until it ends). False when it
    // cannot start: a run is going on, or no row needs converting (the run then ends at once
    // with WorkRemained false and opens nothing).
    bool Start(InputRows& rows, const RunSettings& settings);
    // Stops the running tasks; their partial outputs are deleted and nothing more starts.
    void Stop();
    void Pause();
    void Resume();
    // Stops a run in progress, deletes its partial outputs and returns when it has ended: what
    // closing the program does.
    void Close();

    // Serves the queued events on the caller's thread; answers whether any was served.
    bool ProcessEvents();
    // Serves events until the run has ended or `interrupt` answers true (checked between).
    void WaitUntilEnded(const std::function<bool()>& interrupt = nullptr);

    bool Running() const { return running_; }
    bool Paused() const { return paused_; }

private:
    struct Slot;
    struct Event;

    void FillSlots();
    bool StartRow(Slot& slot, int row, RowEnd& refusal);
    void Post(Event event);
    void OnProgress(Slot& slot, int fps, int currentMs, int64_t size, int totalMs);
    void OnTaskEnd(Slot& slot, bool finished, bool exception, const std::string& message);
    void OnSlotDone(Slot& slot);
    // Moves a finished slot's temporary file to its final name; the outcome, its reason in
    // end.Message.
    RowOutcome PlaceOutput(Slot& slot, RowEnd& end);
    bool NameHeld(const std::wstring& name, const Slot* except) const;
    void UpdateCaption();
    void UpdateRunPercent();
    std::string NamedAsOutput(const Slot& slot, std::string text) const;
    void Finish();

    ConversionView& view_;
    RunActions actions_;
    std::vector<std::unique_ptr<Slot>> slots_;  // main thread only

    // The run's state: the caller's thread only.
    InputRows* rows_ = nullptr;
    RunSettings settings_;
    std::deque<int> pending_;
    std::vector<double> rowPercent_;  // per row of the run, for the run's percentage
    int runFirst_ = 0;
    bool running_ = false;
    bool stopped_ = false;
    bool paused_ = false;
    RunEnd end_;

    std::mutex eventsLock_;  // guards events_ and waker_
    std::condition_variable eventsQueued_;
    std::deque<Event> events_;
    std::function<void()> waker_;
};

}  // namespace quorlane::core
