// Tasks set up from their option records over generated clips, and real conversions through
// the component.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Fixtures.h"
#include "SteppedClip.h"
#include "MainThread.h"
#include "MyUtils.h"
#include "TestSupport.h"
#include "Transkit.h"
#include "TranskitTask.h"

namespace quorlane {
namespace {

// Each test gets its own temporary folder. Clip writes a generated AVI clip there and returns its
// path, and Out turns a name in that folder into the wide path the component takes.
class TranskitConversion : public ::testing::Test {
protected:
    // The media libraries are loaded before any clip is made or any task is queued.
    void SetUp() override { fixtures::LoadLibraries(); }

    std::string Clip(double seconds = 1.0, const std::string& name = "clip.avi")
    {
        fixtures::ClipSpec clipSpec = fixtures::AviClip();
        clipSpec.seconds = seconds;
        clipSpec.name = name;
        return fixtures::MakeClip(dir_.str(), clipSpec);
    }
    std::wstring Out(const std::string& name) { return SystemToWide(dir_.file(name)); }

    // A complete FLV output record: FLV video with MP3 sound at 320 x 240, 25 pictures a second,
    // mono 22050 Hz; tests copy it and change single fields.
    static TOutputOptions FlvOptions()
    {
        TOutputOptions o;
        o.VideoCodec = "flv";
        o.AudioCodec = "libmp3lame";
        o.FrameSize = "320x240";
        o.VideoBitrate = 400000;
        o.FrameRate = "25";
        o.AudioBitrate = 64000;
        o.AudioSampleRate = 22050;
        o.AudioChannels = 1;
        return o;
    }

    test::TempDir dir_;
};

// Collects OnTerminate calls as (index, finished, exception, message). The callback may arrive
// from worker threads, so every access takes the lock.
struct Ends {
    std::mutex lock;
    std::vector<std::tuple<int, bool, bool, std::string>> events;
    bool AllEnded()
    {
        std::lock_guard guard(lock);
        // The tests expect one last call with index -1 after all tasks, marking the end of the
        // whole run.
        return !events.empty() && std::get<0>(events.back()) == -1;
    }
};

void Record(TTranskit& kit, Ends& ends)
{
    // Holds ends by reference and appends every termination under its lock.
    kit.OnTerminate = [&ends](int index, bool finished, bool exception, const std::string& message) {
        std::lock_guard guard(ends.lock);
        ends.events.emplace_back(index, finished, exception, message);
    };
}

// A successful QueueTask returns the new index, writes the file name back into the passed record
// and probes the file. Refused inputs return -1, set LastErrorMessage and leave the task count at
// 1.
TEST_F(TranskitConversion, QueueTaskFillsTheRecordOrRefusesWithTheReason)
{
    const std::string clip = Clip();
    TTranskit kit;
    TInputOptions options;
    EXPECT_EQ(kit.QueueTask(SystemToWide(clip), &options), 0);
    EXPECT_EQ(options.FileName, SystemToWide(clip));
    EXPECT_EQ(kit.Tasks().Get(0)->InputOptions.FileName, SystemToWide(clip));
    EXPECT_GE(kit.Tasks().Get(0)->Probe().StreamCount(), 2);

    struct Case {
        const char* name;
        std::string file;
        std::string format;
        std::string message;  // empty: any non-empty text
    };
    const Case cases[] = {
        {"unknown format", clip, "nosuchformat", "Unknown input format: nosuchformat"},
        {"missing file", dir_.file("missing.avi"), "", ""},
        {"noise", fixtures::MakeBroken(dir_.str(), fixtures::Broken::RandomBytes), "", ""},
    };
    for (const Case& c : cases) {
        TInputOptions bad;
        bad.Format = c.format;
        EXPECT_EQ(kit.QueueTask(SystemToWide(c.file), &bad), -1) << c.name;
        if (c.message.empty())
            EXPECT_FALSE(kit.LastErrorMessage().empty()) << c.name;
        else
            EXPECT_EQ(kit.LastErrorMessage(), c.message) << c.name;
        EXPECT_EQ(kit.TaskCount(), 1) << c.name;
    }
    // Only index 0 exists, so index 1 fails with the bounds message, and -1 is refused as well.
    EXPECT_FALSE(kit.SetTaskOutput(1, Out("x.flv"), nullptr));
    EXPECT_EQ(kit.LastErrorMessage(), "List index out of bounds (1)");
    EXPECT_FALSE(kit.SetTaskOutput(-1, Out("x.flv"), nullptr));
    // Clearing the list also resets the last error text.
    kit.ClearTaskList();
    EXPECT_EQ(kit.LastErrorMessage(), "");
}

TEST_F(TranskitConversion, TaskWithoutOutputIsRefusedAtStart)
{
    TTranskit kit;
    Ends ends;
    Record(kit, ends);
    ASSERT_EQ(kit.QueueTask(SystemToWide(Clip())), 0) << kit.LastErrorMessage();
    kit.StartTasks(0);
    // Checked right after StartTasks(0) returns, with no waiting: the task ends with an exception
    // carrying the refusal, then the run ends with -1, finished and no exception.
    ASSERT_EQ(ends.events.size(), 2u);
    EXPECT_EQ(ends.events[0], std::make_tuple(0, false, true, std::string("At least one output file must be specified")));
    EXPECT_EQ(ends.events[1], std::make_tuple(-1, true, false, std::string()));
}

TEST_F(TranskitConversion, OutputFieldsBecomeJobOptionsInTheirOrder)
{
    TCustomFFmpeg job;
    job.Reset();
    TOutputOptions o = FlvOptions();
    o.VideoCodec = "flv";
    o.ExtraOptions = "vcodec=mpeg4\r\nnewaudio\r\n";  // "newaudio" waits for the opened output
    o.CopyTimestamps = false;
    o.MuxDelay = 0.25f;
    o.Timestamp = -1.0;
    ApplyOutputOptions(job, o);
    // After the call the codec is still flv from the field, not mpeg4 from the option line.
    ASSERT_TRUE(job.video_codec.has_value());
    EXPECT_EQ(*job.video_codec, "flv");
    EXPECT_FALSE(job.copy_ts);
    EXPECT_NEAR(job.mux_max_delay, 0.25, 1e-6);
    // A negative Timestamp gives output_timestamp 0, while 0.0 below asks for the current time.
    // DurationMs 3000 becomes recording_time 3000000 in microseconds.
    EXPECT_EQ(job.output_timestamp, 0);

    TCustomFFmpeg other;
    other.Reset();
    TOutputOptions stamped;
    stamped.CopyTimestamps = true;
    stamped.Timestamp = 0.0;
    stamped.DurationMs = 3000;
    ApplyOutputOptions(other, stamped);
    EXPECT_TRUE(other.copy_ts);
    EXPECT_NEAR(static_cast<double>(other.output_timestamp), static_cast<double>(std::time(nullptr)), 2.0);
    EXPECT_EQ(other.RecordingTimeMs, 3000);
    EXPECT_EQ(other.recording_time, 3000000);
}

TEST_F(TranskitConversion, StreamLinesApplyAfterTheOutputOpened)
{
    TTranskit kit;
    ASSERT_EQ(kit.QueueTask(SystemToWide(Clip())), 0) << kit.LastErrorMessage();
    TOutputOptions o = FlvOptions();
    o.ExtraOptions = "newaudio";
    ASSERT_TRUE(kit.SetTaskOutput(0, Out("streams.flv"), &o)) << kit.LastErrorMessage();
    // The newaudio line adds its stream once the output exists, so the FLV output has a second
    // audio stream after its video and audio ones.
    EXPECT_EQ(kit.Tasks().Get(0)->output_contexts[0]->nb_streams, 3u);  // video, audio, audio

    // Without options the output opens with the defaults.
    ASSERT_EQ(kit.QueueTask(SystemToWide(Clip())), 1) << kit.LastErrorMessage();
    EXPECT_TRUE(kit.SetTaskOutput(1, Out("plain.avi"))) << kit.LastErrorMessage();
    // Without a record, the task's own OutputOptions keeps an empty file name and JoinMode stays
    // off.
    EXPECT_EQ(kit.Tasks().Get(1)->OutputOptions.FileName, L"");
    EXPECT_FALSE(kit.Tasks().Get(1)->JoinMode);
}

TEST_F(TranskitConversion, HooksAreWiredByTheFlagsInTheirOrder)
{
    struct Case {
        const char* name;
        bool custom;
        bool before;
        bool expectCustom;
        bool expectBefore;
        size_t ranges;
    };
    // UseCustomHook wins over UseBeforeHook, and HookRanges are kept only when neither hook is on.
    // The ranges are the same two the option tests parse from this text.
    const Case cases[] = {
        {"custom wins", true, true, true, false, 0},
        {"before hook", false, true, false, true, 0},
        {"ranges", false, false, false, false, 2},
    };
    for (const Case& c : cases) {
        TTranskit kit;
        ASSERT_EQ(kit.QueueTask(SystemToWide(Clip())), 0) << kit.LastErrorMessage();
        TOutputOptions o = FlvOptions();
        o.UseCustomHook = c.custom;
        o.UseBeforeHook = c.before;
        o.HookRanges = "1000-2000, 5000-4000, x-3000";
        // The name carries the two flags as custom*2 + before, so the three cases write hooks-3,
        // hooks-1 and hooks-0.
        ASSERT_TRUE(kit.SetTaskOutput(0, Out(Format("hooks-%d.flv", c.custom * 2 + c.before)), &o))
            << kit.LastErrorMessage();
        TFFmpeg& task = *kit.Tasks().Get(0);
        EXPECT_EQ(task.HookRunner.HasCustomHook(), c.expectCustom) << c.name;
        EXPECT_EQ(task.CustomHookAssigned(), c.expectCustom) << c.name;
        EXPECT_EQ(task.HookRunner.HasBeforeHook(), c.expectBefore) << c.name;
        ASSERT_EQ(task.HookRunner.Ranges().size(), c.ranges) << c.name;
        if (c.ranges == 2) {  // sorted by end
            EXPECT_EQ(task.HookRunner.Ranges()[0].start, 1000000);
            EXPECT_EQ(task.HookRunner.Ranges()[0].end, 2000000);
            EXPECT_EQ(task.HookRunner.Ranges()[1].start, -1000);
            EXPECT_EQ(task.HookRunner.Ranges()[1].end, 3000000);
        }
    }
}

// The preview setters reach tasks already listed and are copied into tasks queued later; turning
// one off clears only its own flag.
TEST_F(TranskitConversion, PreviewPropertiesReachListedAndLaterTasks)
{
    TTranskit kit;
    ASSERT_EQ(kit.QueueTask(SystemToWide(Clip())), 0) << kit.LastErrorMessage();
    kit.SetPreviewBitmap(true);
    EXPECT_EQ(kit.Tasks().Get(0)->PreviewFlagsNow(), PREVIEW_BITMAP);
    kit.SetPreview(true);
    ASSERT_EQ(kit.QueueTask(SystemToWide(Clip())), 1) << kit.LastErrorMessage();
    EXPECT_EQ(kit.Tasks().Get(0)->PreviewFlagsNow(), PREVIEW_WINDOW | PREVIEW_BITMAP);
    EXPECT_EQ(kit.Tasks().Get(1)->PreviewFlagsNow(), PREVIEW_WINDOW | PREVIEW_BITMAP);
    kit.SetPreviewBitmap(false);
    EXPECT_EQ(kit.Tasks().Get(1)->PreviewFlagsNow(), PREVIEW_WINDOW);
}

// Needs the whole pipeline: output creation and the transcode run.
TEST_F(TranskitConversion, ConvertsClipsTwoAtATimeIntoFlv)
{
    TTranskit kit;
    Ends ends;
    Record(kit, ends);
    std::mutex progressLock;
    std::vector<int> totals;
    kit.OnProgress = [&](int, int, int, int, float, float, int64_t, int total) {
        std::lock_guard guard(progressLock);
        totals.push_back(total);
    };
    for (int i = 0; i < 3; ++i) {
        const std::string clip = Clip(1.0, Format("in%d.avi", i));
        ASSERT_EQ(kit.QueueTask(SystemToWide(clip)), i) << kit.LastErrorMessage();
        TOutputOptions o = FlvOptions();
        ASSERT_TRUE(kit.SetTaskOutput(i, Out(Format("out%d.flv", i)), &o)) << kit.LastErrorMessage();
        EXPECT_EQ(o.FileName, Out(Format("out%d.flv", i)));
    }
    // At most two tasks run at once. The call returns before the work ends, so the main thread is
    // served until the closing -1 event arrives.
    kit.StartTasks(2);
    WaitServingMainThread([&] { return ends.AllEnded(); });
    // Three task events plus the closing one.
    ASSERT_EQ(ends.events.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::get<1>(ends.events[i])) << std::get<3>(ends.events[i]);
        // An FLV file begins with the bytes FLV, which shows each output was written in that
        // container.
        std::ifstream file(dir_.file(Format("out%d.flv", i)), std::ios::binary);
        char magic[3] = {};
        file.read(magic, 3);
        EXPECT_EQ(std::string(magic, 3), "FLV") << i;
    }
    std::lock_guard guard(progressLock);
    ASSERT_FALSE(totals.empty());
    // The reported total is expected to be the one-second clip's 1000, within 100.
    for (int total : totals) EXPECT_NEAR(total, 1000, 100);
}

// A stopped task is finished into a complete, shorter file, unless its caller deletes stopped
// outputs (DiscardStoppedOutputs): then it stops with no byte more and no error.
TEST_F(TranskitConversion, AStoppedTaskIsFinishedOnlyWhenItsOutputIsKept)
{
    // Eight seconds gives the hook many pictures, so the stop lands in the middle of the run.
    const std::string clip = Clip(8.0);
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "kept");
        const std::string out = dir_.file(discard ? "discarded.flv" : "kept.flv");
        TTranskit kit;
        Ends ends;
        Record(kit, ends);
        kit.SetDiscardStoppedOutputs(discard);
        int64_t sizeAtStop = -1;
        // Synchronous: every picture passes this hook on this thread, which also asks for the
        // stop once the output has reached the disk.
        kit.OnCustomHook = [&](int, TBitmap*, int, int64_t, bool&, bool&) {
            std::error_code ec;
            const auto size = static_cast<int64_t>(std::filesystem::file_size(out, ec));
            // Waits until the output has bytes on disk and stops only once; once sizeAtStop is
            // set, every later picture returns at once.
            if (ec || size == 0 || sizeAtStop >= 0) return;
            sizeAtStop = size;
            kit.StopTasks(false);
        };
        ASSERT_EQ(kit.QueueTask(SystemToWide(clip)), 0) << kit.LastErrorMessage();
        TOutputOptions o = FlvOptions();
        // The bitrate is switched off in favour of a fixed quality scale from the option line.
        o.VideoBitrate = -1;
        o.ExtraOptions = "qscale=1";
        o.UseCustomHook = true;
        ASSERT_TRUE(kit.SetTaskOutput(0, SystemToWide(out), &o)) << kit.LastErrorMessage();
        // With 0 the run happens on this thread, so both events are recorded when StartTasks
        // returns.
        kit.StartTasks(0);
        ASSERT_EQ(ends.events.size(), 2u);
        EXPECT_FALSE(std::get<1>(ends.events[0]));  // not finished
        EXPECT_FALSE(std::get<2>(ends.events[0])) << std::get<3>(ends.events[0]);
        ASSERT_GT(sizeAtStop, 0) << "the output never reached the disk during the run";
        const auto size = static_cast<int64_t>(std::filesystem::file_size(out));
        // When discarding, the file must stay at exactly the size the hook saw, because nothing is
        // written after the stop.
        if (discard)
            EXPECT_EQ(size, sizeAtStop);
        else
            EXPECT_GT(size, sizeAtStop);  // drained, its trailer written
    }
}

// Needs the whole pipeline. A trimmed task without CopyTimestamps starts where an untrimmed
// conversion starts, with the picture and tone of its start time, and ends at its length, whether
// the start lies between two keyframes or after the only one.
TEST_F(TranskitConversion, TrimmedTaskGivesTheTrimmedLengthFromZero)
{
    struct Case {
        const char* name;
        int keyframeInterval;  // pictures; 0: one keyframe
        int startMs;
        int lengthMs;
    };
    const Case cases[] = {
        {"keyframe every second, start between two", 25, 2500, 3000},
        {"keyframe every second, start on one", 25, 2000, 3000},
        {"one keyframe", 0, 2000, 3000},
        {"one keyframe, start between two pictures", 0, 2010, 2500},
    };
    // Converts `clip` (trimmed when startMs > 0) and answers what a viewer of the result sees.
    auto convert = [&](const std::string& clip, int startMs, int lengthMs, const std::string& out) {
        TTranskit kit;
        Ends ends;
        Record(kit, ends);
        TInputOptions in;
        in.StartOffsetMs = startMs;
        EXPECT_EQ(kit.QueueTask(SystemToWide(clip), &in), 0) << kit.LastErrorMessage();
        TOutputOptions o = FlvOptions();
        o.DurationMs = lengthMs;
        o.CopyTimestamps = false;
        EXPECT_TRUE(kit.SetTaskOutput(0, Out(out), &o)) << kit.LastErrorMessage();
        kit.StartTasks(0);
        EXPECT_TRUE(ends.AllEnded());
        EXPECT_TRUE(!ends.events.empty() && std::get<1>(ends.events[0]));
        TAVProbe probe;
        EXPECT_TRUE(probe.LoadFile(Out(out))) << probe.LastErrMsg();
        const TVideoStreamInfo video = probe.GetVideoStreamInfo();
        EXPECT_EQ(video.Width, 320);
        EXPECT_EQ(video.Height, 240);
        return fixtures::ReadTimeline(dir_.file(out));
    };
    // For the tolerances: one picture lasts 40 ms, and one sound frame of 576 samples lasts about
    // 26.1 ms.
    const double picture = 1.0 / 25, audioFrame = 576.0 / 22050;  // MPEG-2 layer III at 22050 Hz
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::SteppedClipSpec clipSpec;
        clipSpec.keyframeInterval = c.keyframeInterval;
        clipSpec.name = Format("stepped%d.mp4", c.keyframeInterval);
        const std::string clip = fixtures::MakeSteppedClip(dir_.str(), clipSpec);
        // The untrimmed conversion shows where the pictures begin: the muxer moves both streams by
        // the sound encoder's delay, so that the first sound packet is at 0.
        const fixtures::Timeline whole = convert(clip, 0, 0, Format("whole-%d-%d.flv", c.keyframeInterval, c.startMs));
        ASSERT_FALSE(whole.pictures.empty());
        // Where the pictures start in an untrimmed output; the trimmed output must start there
        // too, within one picture.
        const double zero = whole.pictures.front().time;
        EXPECT_NEAR(zero, 0.0, 2 * audioFrame);

        const fixtures::Timeline seen =
            convert(clip, c.startMs, c.lengthMs, Format("trim-%d-%d.flv", c.keyframeInterval, c.startMs));
        const double start = c.startMs / 1000.0, length = c.lengthMs / 1000.0;
        ASSERT_FALSE(seen.pictures.empty());
        EXPECT_NEAR(seen.pictures.front().time, zero, picture + 0.001);
        EXPECT_NEAR(seen.VideoEnd(), zero + length, picture + 0.001);
        EXPECT_NEAR(seen.audioStart, whole.audioStart, audioFrame);
        EXPECT_NEAR(seen.audioEnd, zero + length, audioFrame);
        // The first picture's brightness encodes a whole second of the source, which must equal
        // the start's: 2500 ms shows second 2.
        EXPECT_EQ(fixtures::SecondOfLuma(seen.pictures.front().luma), static_cast<int>(start));
        // Every picture shows the second of the source it stands for.
        std::string wrongPictures;
        for (const fixtures::SeenPicture& p : seen.pictures) {
            // Maps output time back to the source: with start 2.5 and zero 0.02, a picture at 1.02
            // stands for 3.5 s.
            const double source = start + p.time - zero;
            // Pictures within 50 ms of a whole second are skipped, so a picture on the boundary
            // between two seconds cannot fail the check.
            if (source - std::floor(source) < 0.05 || std::ceil(source) - source < 0.05) continue;
            const int shown = fixtures::SecondOfLuma(p.luma);
            if (shown != static_cast<int>(source)) wrongPictures += Format(" %.2fs:%d", p.time, shown);
        }
        EXPECT_EQ(wrongPictures, "");
        // Likewise the tone of each stretch.
        std::string wrongTones;
        // Takes 0.2 s windows every 0.1 s, as long as the window ends within the trimmed length.
        for (int step = 0; step * 0.1 + 0.2 <= length; step++) {
            const double t = zero + step * 0.1, source = start + step * 0.1;
            // Skips windows that start within 0.1 s after a whole second or end within 0.1 s of
            // the next one, so each kept window lies inside a single second of the source.
            if (source - std::floor(source) < 0.1 || std::floor(source) + 1 - (source + 0.2) < 0.1) continue;
            const int heard = fixtures::SecondOfTone(seen.ToneAt(t, 0.2));
            if (heard != static_cast<int>(source)) wrongTones += Format(" %.2fs:%d", t, heard);
        }
        EXPECT_EQ(wrongTones, "");
    }
}

// Needs the whole pipeline. The command line converts what it can, reports the rest, and never
// writes over an existing output.
TEST_F(TranskitConversion, CommandLineConvertsGoodFilesAndReportsBrokenOnes)
{
    std::string files;
    // Each path is single-quoted for the shell that runs the command.
    for (const char* name : {"A.avi", "B.avi", "C.avi"}) files += " '" + Clip(1.0, name) + "'";
    files += " '" + fixtures::MakeBroken(dir_.str(), fixtures::Broken::RandomBytes, "BROKEN.avi") + "'";
    const std::string out = dir_.file("out");
    // The 2>&1 at the end merges error output, so the message for the broken file shows up in the
    // captured text.
    const std::string command = std::string(QUORLANE_CLI) + " convert --jobs 2 --out '" + out +
                                "' --ext flv --set VideoCodec=flv --set AudioCodec=libmp3lame"
                                " --set FrameSize=320x240 --set VideoBitrate=400000 --set FrameRate=25"
                                " --set AudioBitrate=64000 --set AudioSampleRate=22050"
                                " --set AudioChannels=1" + files + " 2>&1";
    test::CommandResult first = test::RunCommand(command);
    // With one broken input the run is expected to end with status 1, while the three good files
    // still convert and BROKEN.avi gets no output.
    EXPECT_EQ(first.status, 1) << first.out;
    EXPECT_NE(first.out.find("BROKEN.avi: "), std::string::npos) << first.out;
    for (const char* name : {"A.flv", "B.flv", "C.flv"})
        EXPECT_GT(WideFileSize(SystemToWide(out + "/" + name)), 0) << name << "\n" << first.out;
    EXPECT_FALSE(std::filesystem::exists(out + "/BROKEN.flv"));
    const int64_t firstSize = WideFileSize(SystemToWide(out + "/A.flv"));
    const auto firstTime = std::filesystem::last_write_time(out + "/A.flv");

    // The same command with the outputs already present writes A_1.flv instead, and A.flv keeps
    // its size and write time.
    test::CommandResult second = test::RunCommand(command);
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_GT(WideFileSize(SystemToWide(out + "/A_1.flv")), 0) << second.out;
    EXPECT_EQ(WideFileSize(SystemToWide(out + "/A.flv")), firstSize);
    EXPECT_EQ(std::filesystem::last_write_time(out + "/A.flv"), firstTime);

    // A convert command without --out is expected to end with status 2.
    test::CommandResult usage = test::RunCommand(std::string(QUORLANE_CLI) + " convert --ext mp4 x 2>&1");
    EXPECT_EQ(usage.status, 2) << usage.out;
}

}  // namespace
}  // namespace quorlane
