// The conversion run over generated clips with a recording view: which rows are converted and
// in what order the view hears of it, names, pages, pause, stop, failures, letterbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "AVProbe.h"
#include "ConversionRun.h"
#include "Fixtures.h"
#include "MyUtils.h"
#include "PresetStore.h"
#include "RunTestSupport.h"
#include "TaskOptions.h"
#include "TestSupport.h"
#include "Transkit.h"

namespace quorlane::core {
namespace {

namespace fs = std::filesystem;

class RecordingView : public ConversionView {
public:
    void ShowRowProgress(int row, const std::string& text) override { Log(Format("row %d %s", row, text.c_str())); }
    void ShowBar(int position) override { bars.push_back(position); }
    void ShowRunPercent(int percent) override { runPercents.push_back(percent); }
    void ShowFileCaption(const std::string& caption) override { Log("caption " + caption); }
    void ShowConverting(bool converting) override { Log(converting ? "converting" : "idle"); }
    void ShowPauseCaption(const std::string& caption) override { Log("pause button " + caption); }
    void RowEnded(const RowEnd& end) override
    {
        ends.push_back(end);
        Log(Format("ended %d", end.Row));
    }
    void RunEnded(const RunEnd& end) override
    {
        runEnds.push_back(end);
        Log("run ended");
    }
    void RowActive(const RowActivity& a) override
    {
        activity.push_back(a);
        active.insert(a.Row);
        maxActive = std::max<int>(maxActive, static_cast<int>(active.size()));
    }
    void Log(const std::string& line)
    {
        if (line.rfind("row ", 0) == 0 && line.back() == '%' && line.find("100%") == std::string::npos) {
            // Percentages vary from run to run; keep one line per row for the order checks.
            if (!log.empty() && log.back().rfind(line.substr(0, line.find(' ', 4)), 0) == 0 &&
                log.back().find("100%") == std::string::npos)
                return;
        }
        log.push_back(line);
        if (line.rfind("ended ", 0) == 0) active.erase(std::stoi(line.substr(6)));
    }
    // Index of the first log line starting with `prefix` at or after `from`; -1 when none.
    int Find(const std::string& prefix, int from = 0) const
    {
        for (int i = from; i < static_cast<int>(log.size()); ++i)
            if (log[i].rfind(prefix, 0) == 0) return i;
        return -1;
    }
    std::string Dump() const
    {
        std::string all;
        for (const std::string& l : log) all += l + "\n";
        return all;
    }

    std::vector<std::string> log;
    std::vector<int> bars;
    std::vector<int> runPercents;
    std::vector<RowEnd> ends;
    std::vector<RunEnd> runEnds;
    std::vector<RowActivity> activity;
    std::set<int> active;
    int maxActive = 0;
};

class Run : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures::LoadLibraries();
        out = dir.str() + "out/";
        templates = dir.str() + "templates/";
        fs::create_directories(templates);
        std::ofstream(templates + "swf.htm") << "<p>{SwfFileName} {SwfWidth}x{SwfHeight}</p>\n";
        std::ofstream(templates + "flv.htm") << "<p>{FlvFileName} {FlvWidth}x{FlvHeight}</p>\n";
        std::ofstream(templates + "mp4.htm") << "<p>{Mp4FileName} {Mp4Width}x{Mp4Height} {PosterFileName}</p>\n";
        std::ofstream(templates + "webm.htm") << "<p>{WebMFileName} {WebMWidth}x{WebMHeight} {PosterFileName}</p>\n";
        std::ofstream(templates + "style.css") << "p {}\n";
    }

    std::string Clip(const std::string& name, double seconds = 1.0, fixtures::ClipSpec clipSpec = fixtures::AviClip())
    {
        clipSpec.name = fs::path(name).filename().string();
        clipSpec.seconds = seconds;
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        return fixtures::MakeClip(fs::path(dir.file(name)).parent_path().string(), clipSpec);
    }

    void AddRows(const std::vector<std::string>& files)
    {
        const auto result = rows.Add(files, probe);
        ASSERT_TRUE(result.Refused.empty()) << result.Refused.front();
    }

    RunSettings Settings()
    {
        RunSettings s;
        s.Preset.Width = 320;
        s.Preset.Height = 240;
        s.Preset.VideoBitrate = 400000;
        s.Preset.FrameRate = "25";
        s.Preset.AudioBitrate = 64000;
        s.Preset.SampleRate = 22050;
        s.Preset.Channels = 1;
        s.OutputFolder = SystemToWide(out);
        s.TemplateFolder = SystemToWide(templates);
        s.OpenFolderAfter = true;
        s.ShowHtmlAfter = true;
        s.PlaySoundAfter = true;
        s.SoundFile = L"/sound/click_22.wav";
        s.ProgressIntervalMs = 100;
        return s;
    }

    RunActions Actions()
    {
        return RunActions{[this](const std::wstring& what) { opened.push_back(WideToSystem(what)); },
                          [this](const std::wstring& wave) { sounds.push_back(WideToSystem(wave)); }};
    }

    // Serves events until `until` holds (or the run ends); false after 60 s.
    bool Serve(ConversionRun& run, const std::function<bool()>& until)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!until()) {
            if (!run.Running()) return until();
            if (!run.ProcessEvents()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (std::chrono::steady_clock::now() > limit) return false;
        }
        return true;
    }

    test::TempDir dir;
    std::string out, templates;
    TAVProbe probe;
    InputRows rows;
    RecordingView view;
    std::vector<std::string> opened, sounds;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in a folder, hidden ones included, sorted.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RunProgress, TextIsTwoDecimalsOfAPercentAndDoesNotOverflowOnLongRuns)
{
    struct Case {
        int current, total;
        const char* text;
    };
    const Case cases[] = {
        {0, 1000, "0.00%"},
        {500, 1000, "50.00%"},
        {1, 3, "33.33%"},
        {2, 3, "66.67%"},
        {25000000, 30000000, "83.33%"},  // seven hours in; current × 100 passes 2^31
        {1000, 1000, "100.00%"},
        {10, -1, ""},  // the length is not known yet
        {10, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressText(c.current, c.total), c.text) << c.current << "/" << c.total;
}

TEST_F(Run, ConvertsRowsInOrderReportingEachBeforeTheNextAndOpensFolderAndPage)
{
    AddRows({Clip("a.avi"), Clip("b.avi")});
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, Settings()));
    run.WaitUntilEnded();
    ASSERT_EQ(view.runEnds.size(), 1u) << view.Dump();
    const RunEnd& end = view.runEnds[0];
    EXPECT_FALSE(end.Stopped);
    ASSERT_EQ(view.ends.size(), 2u);
    for (const RowEnd& e : view.ends) EXPECT_EQ(e.Outcome, RowOutcome::Finished) << e.Message;
    EXPECT_TRUE(fs::exists(out + "a.swf"));
    EXPECT_TRUE(fs::exists(out + "b.swf"));
    EXPECT_EQ(rows[0].Progress, "100%");
    EXPECT_EQ(rows[1].Progress, "100%");
    // One sound per finished file, the folder and then the page opened at the end.
    EXPECT_EQ(sounds, (std::vector<std::string>{"/sound/click_22.wav", "/sound/click_22.wav"}));
    EXPECT_EQ(opened, (std::vector<std::string>{out, out + "HowToUseFlashSWF_a.htm"}));
    EXPECT_EQ(WideToSystem(end.Page), out + "HowToUseFlashSWF_a.htm");
    EXPECT_EQ(ReadFile(out + "HowToUseFlashSWF_a.htm"), "<p>a.swf 320x240</p>\r\n");

    // The view hears of row 0 to its end before row 1 starts, and of the run's end last.
    const std::vector<std::string> order = {"converting",    "pause button Pause", "caption a.avi file is being converted.",
                                            "row 0 ",        "row 0 100%",         "ended 0",
                                            "pause button Pause", "caption b.avi file is being converted.", "row 1 ",
                                            "row 1 100%",    "ended 1",            "idle",
                                            "caption ",      "run ended"};
    int at = 0;
    for (const std::string& step : order) {
        const int found = view.Find(step, at);
        ASSERT_GE(found, 0) << "missing after line " << at << ": " << step << "\n" << view.Dump();
        at = found + 1;
    }
    EXPECT_EQ(view.bars.back(), 0);
    EXPECT_GT(*std::max_element(view.bars.begin(), view.bars.end()), 0);
    // One file at a time the bar is the file's; the run's percentage counts both rows and only grows.
    EXPECT_TRUE(std::is_sorted(view.runPercents.begin(), view.runPercents.end()))
        << ::testing::PrintToString(view.runPercents);
    EXPECT_GE(view.runPercents.back(), 50);
}

TEST_F(Run, RowsAt100PercentAreSkippedUntilTheFirstRowThatIsNot)
{
    AddRows({Clip("a.avi"), Clip("b.avi"), Clip("c.avi")});
    rows[0].Progress = "100%";
    rows[2].Progress = "100%";
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, Settings()));
    run.WaitUntilEnded();
    EXPECT_FALSE(fs::exists(out + "a.swf"));
    EXPECT_TRUE(fs::exists(out + "b.swf"));
    EXPECT_TRUE(fs::exists(out + "c.swf"));  // after the first row to convert, every row is converted
    // The page belongs to row 0, which was not converted in this run: none written, none opened.
    ASSERT_EQ(view.runEnds.size(), 1u);
    EXPECT_TRUE(view.runEnds[0].Page.empty());
    EXPECT_FALSE(fs::exists(out + "HowToUseFlashSWF_b.htm"));
    EXPECT_EQ(opened, (std::vector<std::string>{out}));

    // Now every row is at "100%": nothing to do, nothing opened.
    opened.clear();
    EXPECT_FALSE(run.Start(rows, Settings()));
    ASSERT_EQ(view.runEnds.size(), 2u);
    EXPECT_FALSE(view.runEnds[1].WorkRemained);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(fs::exists(out + "b_1.swf"));
}

TEST_F(Run, TakenNamesGetNumberedAndParallelTasksNeverShareOne)
{
    AddRows({Clip("d1/clip.avi"), Clip("d2/clip.avi"), Clip("d3/clip.avi")});
    RunSettings settings = Settings();
    settings.Jobs = 3;
    settings.NamePattern = L"x_OriginalName.flv";
    settings.OutputExt = L".flv";
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, settings));
    run.WaitUntilEnded();
    std::set<std::string> outputs;
    for (const RowEnd& e : view.ends) {
        EXPECT_EQ(e.Outcome, RowOutcome::Finished) << e.Message;
        outputs.insert(fs::path(WideToSystem(e.Output)).filename().string());
    }
    EXPECT_EQ(outputs, (std::set<std::string>{"x_clip.flv", "x_clip_1.flv", "x_clip_2.flv"}));
    for (const std::string& name : outputs) EXPECT_GT(fs::file_size(out + name), 1000u) << name;
    // The FLV page for row 0, under row 0's output name.
    const std::string page = WideToSystem(view.runEnds.at(0).Page);
    EXPECT_EQ(page, WideToSystem(view.ends.front().Output).empty() ? "" : page);
    EXPECT_TRUE(fs::exists(page)) << page;
    EXPECT_EQ(fs::path(page).filename().string().rfind("HowToUseFlashFLV_x_clip", 0), 0u) << page;
}

TEST_F(Run, AtMostJobsTasksRunAtOnceAndTheBarShowsTheBatch)
{
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) files.push_back(Clip(Format("p%d.avi", i), 2.0));
    AddRows(files);
    RunSettings settings = Settings();
    settings.Jobs = 2;
    std::vector<int> sharing;  // each task's TasksAtOnce: it runs on its share of the cores
    settings.Adjust = [&](const InputRow&, TInputOptions&, TOutputOptions& output) { sharing.push_back(output.TasksAtOnce); };
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, settings));
    run.WaitUntilEnded();
    ASSERT_EQ(view.ends.size(), 5u) << view.Dump();
    EXPECT_LE(view.maxActive, 2);
    EXPECT_EQ(sharing, std::vector<int>(5, 2));
    for (int r = 0; r < 5; ++r) EXPECT_EQ(rows[r].Progress, "100%");
    // The batch bar only grows while the run goes on.
    std::vector<int> during(view.bars.begin(), view.bars.end() - 1);
    EXPECT_TRUE(std::is_sorted(during.begin() + 1, during.end())) << ::testing::PrintToString(view.bars);
    EXPECT_GE(view.Find("caption p0.avi, p1.avi files are being converted."), 0) << view.Dump();
    // The run's percentage, which the windows' title shows, is the batch bar's.
    EXPECT_EQ(view.runPercents.back(), during.back()) << ::testing::PrintToString(view.runPercents);
}

TEST_F(Run, StopWhilePausedStopsTheTaskAndDeletesThePartialOutput)
{
    AddRows({Clip("long.avi", 20.0), Clip("next.avi")});
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, Settings()));
    ASSERT_TRUE(Serve(run, [&] { return view.activity.size() >= 2; })) << view.Dump();
    run.Pause();
    EXPECT_TRUE(run.Paused());
    EXPECT_GE(view.Find("pause button Resume"), 0);
    EXPECT_GE(view.Find("caption long.avi file is paused."), 0) << view.Dump();
    // Written under a hidden name; nothing under the final one until it has finished.
    EXPECT_FALSE(fs::exists(out + "long.swf"));
    const std::vector<std::string> writing = Entries(out);
    ASSERT_EQ(writing.size(), 1u) << ::testing::PrintToString(writing);
    EXPECT_EQ(writing[0].rfind(".long.part-", 0), 0u) << writing[0];
    // Paused: no progress for a while.
    run.ProcessEvents();
    const size_t seen = view.activity.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    run.ProcessEvents();
    EXPECT_LE(view.activity.size(), seen + 1);

    run.Stop();
    run.WaitUntilEnded();
    ASSERT_EQ(view.runEnds.size(), 1u);
    EXPECT_TRUE(view.runEnds[0].Stopped);
    ASSERT_EQ(view.ends.size(), 1u);  // the next row never started
    EXPECT_EQ(view.ends[0].Outcome, RowOutcome::Stopped);
    EXPECT_TRUE(Entries(out).empty()) << ::testing::PrintToString(Entries(out));
    EXPECT_NE(rows[0].Progress, "100%");
    EXPECT_TRUE(opened.empty());  // a stopped run opens nothing
    EXPECT_FALSE(run.Running());
}

TEST_F(Run, ClosingDuringARunStopsItAndDeletesThePartialOutput)
{
    AddRows({Clip("long.avi", 20.0)});
    {
        ConversionRun run(view, Actions());
        ASSERT_TRUE(run.Start(rows, Settings()));
        ASSERT_TRUE(Serve(run, [&] { return view.activity.size() >= 2; })) << view.Dump();
        run.Close();
        EXPECT_FALSE(run.Running());
    }
    ASSERT_EQ(view.runEnds.size(), 1u);
    EXPECT_TRUE(view.runEnds[0].Stopped);
    EXPECT_FALSE(fs::exists(out + "long.swf"));
}

TEST_F(Run, AFailedRowKeepsItsTextARefusedRowShowsWhyAndTheRunGoesOn)
{
    AddRows({Clip("a.avi"), Clip("fails.avi"), Clip("refused.avi"), Clip("d.avi")});
    rows[1].Progress = "12.00%";  // from an earlier run
    RunSettings settings = Settings();
    settings.Adjust = [](const InputRow& row, TInputOptions&, TOutputOptions& output) {
        if (row.Info.FileName.find("fails") != std::string::npos) output.VideoFilters = "nosuchfilter";
        if (row.Info.FileName.find("refused") != std::string::npos) output.Format = "nosuchformat";
    };
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, settings));
    run.WaitUntilEnded();
    ASSERT_EQ(view.ends.size(), 4u) << view.Dump();
    EXPECT_EQ(view.ends[0].Outcome, RowOutcome::Finished);
    EXPECT_EQ(view.ends[1].Outcome, RowOutcome::Failed);
    EXPECT_NE(view.ends[1].Message, "");
    EXPECT_EQ(rows[1].Progress, "12.00%");
    EXPECT_EQ(view.ends[2].Outcome, RowOutcome::Refused);
    EXPECT_TRUE(view.ends[2].OutputStage);
    EXPECT_NE(view.ends[2].Message.find("nosuchformat"), std::string::npos) << view.ends[2].Message;
    EXPECT_EQ(rows[2].Progress, view.ends[2].Message);
    EXPECT_FALSE(fs::exists(out + "refused.swf"));  // the name it held is given back
    EXPECT_EQ(view.ends[3].Outcome, RowOutcome::Finished);
    EXPECT_TRUE(fs::exists(out + "d.swf"));
    EXPECT_EQ(rows[3].Progress, "100%");
    // Neither the failed nor the refused row leaves a file behind, hidden or not.
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"HowToUseFlashSWF_a.htm", "a.swf", "d.swf"}));
    EXPECT_FALSE(view.runEnds.at(0).Stopped);
}

TEST_F(Run, AnOutputFolderThatTakesNoFilesRefusesEachRowWithTheReason)
{
    AddRows({Clip("a.avi"), Clip("b.avi")});
    RunSettings settings = Settings();
    settings.OutputFolder = L"/proc/quorlane-none/";
    ConversionRun run(view, Actions());
    run.Start(rows, settings);
    run.WaitUntilEnded();
    ASSERT_EQ(view.ends.size(), 2u);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(view.ends[r].Outcome, RowOutcome::Refused);
        EXPECT_EQ(rows[r].Progress, "The output folder /proc/quorlane-none/ cannot be created: No such file or directory.");
    }
    EXPECT_TRUE(opened.empty());  // no folder to open
    EXPECT_FALSE(run.Running());
}

// On a file system without the no-replace rename and without hard links (FUSE mounts, exFAT)
// the finished outputs still get their names; when no name can be had at all, the finished
// output is kept under a visible name and the row says where.
TEST_F(Run, AFinishedOutputIsNeverThrownAway)
{
    AddRows({Clip("a.avi"), Clip("b.avi")});
    RunSettings settings = Settings();
    settings.WritePage = false;
    settings.Move.RenameNoReplace = [](const char*, const char*) { return errno = EINVAL, -1; };
    settings.Move.Link = [](const char*, const char*) { return errno = EPERM, -1; };
    {
        ConversionRun run(view, Actions());
        ASSERT_TRUE(run.Start(rows, settings));
        run.WaitUntilEnded();
    }
    ASSERT_EQ(view.ends.size(), 2u) << view.Dump();
    for (const RowEnd& end : view.ends) EXPECT_EQ(end.Outcome, RowOutcome::Finished) << end.Message;
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"a.swf", "b.swf"}));
    EXPECT_NEAR(test::DecodeOutput(out + "b.swf").videoFrames, 25, 2);

    // Now the final names cannot be had either (the rename onto them fails).
    settings.Move.Rename = [](const char* from, const char* to) {
        if (std::string(to).find(".part-") == std::string::npos) return errno = EIO, -1;
        return ::rename(from, to);
    };
    rows[0].Progress = rows[1].Progress = "";
    view.ends.clear();
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, settings));
    run.WaitUntilEnded();
    ASSERT_EQ(view.ends.size(), 2u) << view.Dump();
    for (const RowEnd& end : view.ends) {
        EXPECT_EQ(end.Outcome, RowOutcome::Failed);
        const std::string kept = WideToSystem(end.Kept);
        EXPECT_EQ(fs::path(kept).parent_path(), fs::path(out).parent_path());
        EXPECT_NE(fs::path(kept).filename().string().front(), '.') << kept;
        EXPECT_NE(end.Message.find("the finished output is kept as " + kept), std::string::npos) << end.Message;
        EXPECT_NEAR(test::DecodeOutput(kept).videoFrames, 25, 2) << kept;
    }
    // Nothing hidden is left, and no empty reservation holds a final name.
    for (const std::string& name : Entries(out)) {
        EXPECT_NE(name.front(), '.') << name;
        EXPECT_GT(fs::file_size(out + name), 0u) << name;
    }
    EXPECT_EQ(Entries(out).size(), 4u);
}

// A row whose file went away after it was listed says why, without its name twice.
TEST_F(Run, AnInputGoneSinceItWasListedIsRefusedWithTheReasonOnly)
{
    const std::string a = Clip("a.avi");
    AddRows({a});
    fs::remove(a);
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, Settings()));
    run.WaitUntilEnded();
    ASSERT_EQ(view.ends.size(), 1u);
    EXPECT_EQ(view.ends[0].Outcome, RowOutcome::Refused);
    EXPECT_EQ(view.ends[0].Message.find(a), std::string::npos) << view.ends[0].Message;
    EXPECT_NE(view.ends[0].Message.find("o such file"), std::string::npos) << view.ends[0].Message;
}

// A view may start the next run when it hears of the end of one (the windows' "Convert" after
// adding more files while the last file finished).
TEST_F(Run, TheViewCanStartTheNextRunFromTheEndOfOne)
{
    AddRows({Clip("a.avi")});
    InputRows more;
    ASSERT_EQ(more.Add({Clip("b.avi")}, probe).Added, 1);
    struct Restarting : RecordingView {
        std::function<void()> again;
        void RunEnded(const RunEnd& end) override
        {
            RecordingView::RunEnded(end);
            if (auto f = std::exchange(again, nullptr)) f();
        }
    } restarting;
    ConversionRun run(restarting, Actions());
    restarting.again = [&] { EXPECT_TRUE(run.Start(more, Settings())); };
    ASSERT_TRUE(run.Start(rows, Settings()));
    run.WaitUntilEnded();
    ASSERT_EQ(restarting.runEnds.size(), 2u) << restarting.Dump();
    EXPECT_EQ(restarting.runEnds[0].Rows.size(), 1u);
    EXPECT_EQ(restarting.runEnds[1].Rows.size(), 1u);
    EXPECT_TRUE(fs::exists(out + "a.swf"));
    EXPECT_TRUE(fs::exists(out + "b.swf"));
    EXPECT_EQ(more[0].Progress, "100%");
}

TEST_F(Run, WideClipInA4By3PresetGetsBlackBandsAndThePageTheWholeFrame)
{
    fixtures::ClipSpec wide = fixtures::Mp4Clip();
    wide.width = 320;
    wide.height = 180;
    AddRows({Clip("wide.mp4", 1.0, wide)});
    ASSERT_DOUBLE_EQ(rows[0].Info.PictureAspect, 1.78);
    RunSettings settings = Settings();
    settings.NamePattern = L"OriginalName.flv";
    settings.OutputExt = L".flv";
    ConversionRun run(view, Actions());
    ASSERT_TRUE(run.Start(rows, settings));
    run.WaitUntilEnded();
    ASSERT_EQ(view.ends.at(0).Outcome, RowOutcome::Finished) << view.ends.at(0).Message;

    const test::DecodedOutput decoded = test::DecodeOutput(out + "wide.flv");
    ASSERT_EQ(decoded.width, 320);
    ASSERT_EQ(decoded.height, 240);
    auto rowMean = [&](int y) {
        double sum = 0;
        for (int x = 0; x < 320; ++x) sum += decoded.firstLuma[y * 320 + x];
        return sum / 320;
    };
    // 30 black rows above and below the picture (black: no row brighter than limited-range black).
    for (int y : {0, 15, 27, 212, 225, 239}) EXPECT_LE(rowMean(y), 17) << "band row " << y;
    for (int y : {33, 120, 206}) EXPECT_GT(rowMean(y), 30) << "picture row " << y;

    // The page embeds the file as it is, bands included.
    EXPECT_EQ(ReadFile(out + "HowToUseFlashFLV_wide.htm"), "<p>wide.flv 320x240</p>\r\n");
}

// The page states the size the output's header states, whatever the picture's shape and the
// task's own fields made of the preset.
TEST_F(Run, PageStatesTheOutputsOwnPictureSize)
{
    const struct {
        const char* name;
        int width, height;
        const char* frameSize;  // a task field that overrides the preset; empty: none
        const char* page;
    } cases[] = {
        {"portrait.mp4", 180, 320, "", "<p>portrait.swf 320x240</p>\r\n"},
        {"square.mp4", 240, 240, "", "<p>square.swf 320x240</p>\r\n"},
        {"resized.mp4", 320, 240, "176x144", "<p>resized.swf 176x144</p>\r\n"},
    };
    for (const auto& c : cases) {
        fixtures::ClipSpec clip = fixtures::Mp4Clip();
        clip.width = c.width;
        clip.height = c.height;
        InputRows one;
        ASSERT_TRUE(one.Add({Clip(c.name, 0.5, clip)}, probe).Refused.empty());
        RunSettings settings = Settings();
        const std::string frameSize = c.frameSize;
        if (!frameSize.empty())
            settings.Adjust = [frameSize](const InputRow&, TInputOptions&, TOutputOptions& o) { o.FrameSize = frameSize; };
        ConversionRun run(view, Actions());
        ASSERT_TRUE(run.Start(one, settings)) << c.name;
        run.WaitUntilEnded();
        const std::string page = WideToSystem(view.runEnds.back().Page);
        ASSERT_EQ(view.ends.back().Outcome, RowOutcome::Finished) << view.ends.back().Message;
        EXPECT_EQ(ReadFile(page), c.page) << c.name;
    }
}

// The page of the container the output really is: an MP4 or WebM output gets the video page
// with its poster, whatever the format's name; a container without a page gets none.
TEST_F(Run, PageFollowsTheOutputsContainer)
{
    const struct {
        const char* format;
        const wchar_t* ext;
        const char* videoCodec;
        const char* audioCodec;
        int sampleRate;
        const char* extra;   // option lines
        const char* aspect;  // the picture's display aspect; empty: its own
        const char* page;    // empty: none
    } cases[] = {
        {"FLV", L".mp4", "libx264", "aac", 22050, "vpre=normal", "", "<p>a.mp4 320x240 HowToUseVideoMP4_a.jpg</p>\r\n"},
        {"WebM", L".webm", "libvpx-vp9", "libopus", 48000, "", "", "<p>a.webm 320x240 HowToUseVideoWebM_a.jpg</p>\r\n"},
        {"MKV", L".mkv", "mpeg4", "libmp3lame", 22050, "", "", ""},
        // Wide pixels: the page embeds the picture as browsers show it, 16:9.
        {"MP4", L".MP4", "libx264", "aac", 22050, "vpre=normal", "16:9", "<p>a.MP4 427x240 HowToUseVideoMP4_a.jpg</p>\r\n"},
    };
    AddRows({Clip("a.avi")});
    for (const auto& c : cases) {
        const std::string ext = WideToSystem(c.ext);
        SCOPED_TRACE(ext);
        const std::string folder = out + ext.substr(1) + c.aspect + "/";
        fs::create_directories(folder);
        RunSettings settings = Settings();
        settings.Format = c.format;
        settings.OutputExt = c.ext;
        settings.NamePattern = std::wstring(L"OriginalName") + c.ext;
        settings.OutputFolder = SystemToWide(folder);
        settings.Adjust = [&c](const InputRow&, TInputOptions&, TOutputOptions& o) {
            o.VideoCodec = c.videoCodec;
            o.AudioCodec = c.audioCodec;
            o.AudioSampleRate = c.sampleRate;
            o.ExtraOptions = c.extra;
            o.AspectRatio = c.aspect;
        };
        rows[0].Progress.clear();
        RecordingView seen;
        ConversionRun run(seen, Actions());
        ASSERT_TRUE(run.Start(rows, settings));
        run.WaitUntilEnded();
        ASSERT_EQ(seen.ends.at(0).Outcome, RowOutcome::Finished) << seen.ends.at(0).Message;
        const std::string page = WideToSystem(seen.runEnds.at(0).Page);
        if (*c.page == '\0') {
            EXPECT_EQ(page, "");
            EXPECT_EQ(Entries(folder), std::vector<std::string>{"a" + ext});
            continue;
        }
        EXPECT_EQ(ReadFile(page), c.page) << page;
        const std::string stem = page.substr(folder.size(), page.size() - folder.size() - 4);
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{stem + ".htm", stem + ".jpg", "a" + ext}));
        EXPECT_EQ(test::DecodeOutput(folder + stem + ".jpg").width, *c.aspect ? 427 : 320);
    }
}

// Every frame size the shipped presets offer, with pictures of three shapes: the page states
// what a decoder finds in the file, which is the preset's whole frame.
TEST_F(Run, PageStatesTheFileSizeForEveryShippedPresetAndShape)
{
    std::set<std::pair<int, int>> sizes;
    for (const char* format : {"SWF", "FLV"}) {
        const std::wstring file = SystemToWide(std::string(QUORLANE_SOURCE_DIR) + "data/Tamsvale/" + format + "Profile.ini");
        for (const std::string& preset : ListPresets(file)) {
            const TPresetValues values = LoadPresetValues(file, preset);
            sizes.insert({values.Width, values.Height});
        }
    }
    ASSERT_GE(sizes.size(), 5u);
    const struct {
        const char* shape;
        int width, height;
    } shapes[] = {{"wide", 320, 180}, {"tv", 160, 120}, {"portrait", 180, 320}};
    for (const auto& shape : shapes) {
        fixtures::ClipSpec clip = fixtures::Mp4Clip();
        clip.width = shape.width;
        clip.height = shape.height;
        InputRows one;
        ASSERT_TRUE(one.Add({Clip(std::string(shape.shape) + ".mp4", 0.2, clip)}, probe).Refused.empty());
        for (const auto& [width, height] : sizes) {
            const std::string what = Format("%s in %dx%d", shape.shape, width, height);
            RunSettings settings = Settings();
            settings.Preset.Width = width;
            settings.Preset.Height = height;
            fs::create_directories(out + what);
            settings.OutputFolder = SystemToWide(out + what + "/");
            ConversionRun run(view, Actions());
            one[0].Progress.clear();
            ASSERT_TRUE(run.Start(one, settings)) << what;
            run.WaitUntilEnded();
            ASSERT_EQ(view.ends.back().Outcome, RowOutcome::Finished) << what << ": " << view.ends.back().Message;
            const test::DecodedOutput decoded = test::DecodeOutput(WideToSystem(view.ends.back().Output));
            EXPECT_EQ(ReadFile(WideToSystem(view.runEnds.back().Page)),
                      Format("<p>%s.swf %dx%d</p>\r\n", shape.shape, decoded.width, decoded.height)) << what;
            EXPECT_EQ(decoded.width, width) << what;
            EXPECT_EQ(decoded.height, height) << what;
        }
    }
}

// An output name that is taken, before the row starts or while its task runs (another machine
// finished the same input meanwhile): number takes the next free name, skip counts the row as
// done without writing, fail reports it (keeping a finished copy under a visible name); what held
// the name is never touched.
TEST_F(Run, ATakenOutputNameIsNumberedSkippedOrReportedAsChosen)
{
    struct Case {
        const char* name;
        ExistingOutput mode;
        bool meanwhile;  // taken after the task's set-up rather than before the row started
        RowOutcome outcome;
        const char* output;   // the row's output name
        const char* message;  // a part of the row's message
    };
    const Case cases[] = {
        {"number before", ExistingOutput::Number, false, RowOutcome::Finished, "clip_1.swf", ""},
        {"number meanwhile", ExistingOutput::Number, true, RowOutcome::Finished, "clip_1.swf", ""},
        {"skip before", ExistingOutput::Skip, false, RowOutcome::Skipped, "clip.swf", "already done"},
        {"skip meanwhile", ExistingOutput::Skip, true, RowOutcome::Skipped, "clip.swf", "discarded"},
        {"fail before", ExistingOutput::Fail, false, RowOutcome::Refused, "clip.swf", "already exists"},
        {"fail meanwhile", ExistingOutput::Fail, true, RowOutcome::Failed, "clip.swf", "already exists"},
    };
    const std::string clip = Clip("clip.avi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.str() + c.name + "/";
        fs::create_directories(folder);
        const std::string earlier = folder + "clip.swf";
        if (!c.meanwhile) std::ofstream(earlier) << "earlier";
        InputRows one;
        ASSERT_EQ(one.Add({clip}, probe).Added, 1);
        RecordingView seen;
        RunSettings settings = Settings();
        settings.OutputFolder = SystemToWide(folder);
        settings.IfExists = c.mode;
        bool started = false;
        settings.BeforeStart = [&](int, TTranskit&, int) {
            started = true;
            if (c.meanwhile) std::ofstream(earlier) << "earlier";
        };
        ConversionRun run(seen, Actions());
        ASSERT_TRUE(run.Start(one, settings));
        run.WaitUntilEnded();
        ASSERT_EQ(seen.ends.size(), 1u) << seen.Dump();
        const RowEnd& end = seen.ends[0];
        EXPECT_EQ(end.Outcome, c.outcome) << end.Message;
        EXPECT_EQ(WideToSystem(end.Output), folder + c.output);
        EXPECT_NE(end.Message.find(c.message), std::string::npos) << end.Message;
        // Only a row that can still be converted starts a task.
        EXPECT_EQ(started, c.meanwhile || c.mode == ExistingOutput::Number);
        EXPECT_EQ(ReadFile(earlier), "earlier");
        std::vector<std::string> expected = {"clip.swf"};
        if (c.outcome == RowOutcome::Finished) {
            expected.push_back(c.output);
            EXPECT_NEAR(test::DecodeOutput(folder + c.output).videoFrames, 25, 2);
        }
        // The example page names the output under its final name.
        const std::string page = WideToSystem(seen.runEnds.at(0).Page);
        if (c.outcome == RowOutcome::Finished) {
            EXPECT_EQ(ReadFile(page), std::string("<p>") + c.output + " 320x240</p>\r\n") << page;
        }
        if (c.mode == ExistingOutput::Fail && c.meanwhile) {
            const std::string kept = WideToSystem(end.Kept);
            ASSERT_FALSE(kept.empty());
            EXPECT_NE(end.Message.find("kept as " + kept), std::string::npos) << end.Message;
            const std::string keptName = kept.substr(folder.size());
            EXPECT_NE(keptName.front(), '.');
            EXPECT_NEAR(test::DecodeOutput(kept).videoFrames, 25, 2);
            expected.push_back(keptName);
            std::sort(expected.begin(), expected.end());
        }
        std::vector<std::string> left = Entries(folder);
        std::erase_if(left, [&](const std::string& n) { return folder + n == page; });
        EXPECT_EQ(left, expected);  // no temporary file left
        EXPECT_EQ(one[0].Progress == "100%", c.outcome == RowOutcome::Finished || c.outcome == RowOutcome::Skipped);
    }
}

}  // namespace
}  // namespace quorlane::core
