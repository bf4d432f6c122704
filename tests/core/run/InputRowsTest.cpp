// The input list's rows over generated clips: duplicates by file identity, refusals, the row
// record and texts from one probe, and the selection after removing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "AVProbe.h"
#include "DisplayText.h"
#include "Fixtures.h"
#include "InputRows.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

namespace fs = std::filesystem;

// Counts how often each file was closed after a probe opened it: one opening, one close.
class CountingProbe : public TAVProbe {
public:
    // Only a close of a context the probe opened and owns is counted, so a close with nothing
    // open, or of an attached context it does not own, adds nothing. The base class still does the
    // real closing afterwards.
    void CloseFile() override
    {
        if (FormatContext() && OwnsContext()) ++closes;
        TAVProbe::CloseFile();
    }
    // Each test gets a fresh fixture and so a fresh probe, which means every test starts counting
    // from zero.
    int closes = 0;
};

// Each test gets its own temporary folder and counting probe. SetUp loads the libraries before any
// clip is generated or probed.
class Rows : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }
    // An AVI fixture spec, renamed and resized, always one second long and written into the test's
    // folder. The path MakeClip returns is what the rows see, 160x120 unless asked otherwise.
    std::string Clip(const std::string& name, int width = 160, int height = 120)
    {
        fixtures::ClipSpec clipSpec = fixtures::AviClip();
        clipSpec.name = name;
        clipSpec.width = width;
        clipSpec.height = height;
        clipSpec.seconds = 1.0;
        return fixtures::MakeClip(dir.str(), clipSpec);
    }
    // Five distinct files with the same content.
    std::vector<std::string> Five()
    {
        // Only the first clip is generated. The other four are byte copies, so they are distinct
        // files that share content but no path, and none of them is a duplicate.
        const std::string first = Clip("r0.avi");
        std::vector<std::string> names{first};
        for (int i = 1; i < 5; ++i) {
            names.push_back(dir.file("r" + std::to_string(i) + ".avi"));
            fs::copy_file(first, names.back());
        }
        return names;
    }
    test::TempDir dir;
    CountingProbe probe;
};

// Duplicates are names of one path once links of folders and files are resolved; hard links
// are two files the user listed, and each is converted.
TEST_F(Rows, OnePathIsOneRowHardLinksAreTwoAndEveryLeftOutNameSaysWhy)
{
    // The two names differ only in case, and the test expects two rows, so names are not folded to
    // one case.
    const std::string upper = Clip("Clip.avi");
    const std::string lower = Clip("clip.avi");
    fs::create_symlink(upper, dir.file("link.avi"));
    fs::create_hard_link(upper, dir.file("hard.avi"));
    // The folder link "via" points back at the test folder itself, so via/Clip.avi reaches the
    // same file as upper through a linked folder.
    fs::create_directory_symlink(dir.path(), dir.file("via"));
    // A "./" segment inside the path, which also has to resolve to upper.
    const std::string dotted = dir.str() + "./Clip.avi";

    InputRows rows;
    // Seven names give three rows (upper, lower, hard.avi) and four duplicates: the second upper,
    // the file link, the dotted name and the folder-link name. They are reported in input order,
    // and each names upper, the row it matched.
    const auto result =
        rows.Add({upper, lower, upper, dir.file("link.avi"), dotted, dir.file("hard.avi"), dir.file("via/Clip.avi")}, probe);
    EXPECT_TRUE(result.Refused.empty());
    ASSERT_EQ(rows.Count(), 3);
    EXPECT_EQ(rows[0].Info.FileName, upper);
    EXPECT_EQ(rows[1].Info.FileName, lower);
    EXPECT_EQ(rows[2].Info.FileName, dir.file("hard.avi"));
    ASSERT_EQ(result.Duplicates.size(), 4u);
    const std::vector<std::string> left = {upper, dir.file("link.avi"), dotted, dir.file("via/Clip.avi")};
    for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(result.Duplicates[i].Name, left[i]);
        EXPECT_EQ(result.Duplicates[i].Reason, "listed already as " + upper);
    }
    // Adding again later says so too; a removed row's path can come back.
    EXPECT_EQ(rows.Add({dir.file("link.avi")}, probe).Duplicates.size(), 1u);
    // Row 0 is upper. Once it is removed, the link resolves to a path no row holds, so it is
    // added: 2 rows left plus 1 gives 3.
    rows.Select(0);
    rows.RemoveSelected();
    EXPECT_EQ(rows.Add({dir.file("link.avi")}, probe).Added, 1);
    EXPECT_EQ(rows.Count(), 3);
}

// A FIFO, a device or a socket would block the probe's opening: each is refused unopened.
TEST_F(Rows, WhatIsNoRegularFileIsRefusedWithoutOpeningIt)
{
    const std::string a = Clip("a.avi");
    // The test stops here if the FIFO cannot be made. A FIFO with no writer is what would hang an
    // opening for reading.
    ASSERT_EQ(mkfifo(dir.file("pipe.mp4").c_str(), 0644), 0);
    // The type is judged after following the link, yet the reason names the link's own path.
    fs::create_symlink(dir.file("pipe.mp4"), dir.file("to-pipe.mp4"));
    InputRows rows;
    // Three names are refused and only a is kept. Reasons holds one text per refused name, in
    // input order, each naming the kind of file.
    const auto result = rows.Add({dir.file("pipe.mp4"), "/dev/null", dir.file("to-pipe.mp4"), a}, probe);
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows[0].Info.FileName, a);
    EXPECT_EQ(result.Reasons, (std::vector<std::string>{dir.file("pipe.mp4") + ": not a regular file (a FIFO)",
                                                        "/dev/null: not a regular file (a character device)",
                                                        dir.file("to-pipe.mp4") + ": not a regular file (a FIFO)"}));
    // The probe on its own answers as well, without waiting for a writer.
    TAVProbe own;
    // The probe checks the type before opening, so LoadFile returns false at once instead of
    // waiting on the FIFO for a writer.
    EXPECT_FALSE(own.LoadFile(SystemToWide(dir.file("pipe.mp4"))));
    EXPECT_EQ(own.LastErrMsg(), dir.file("pipe.mp4") + ": not a regular file (a FIFO)");
}

// A file whose output exists is listed without opening it; its size still shows.
TEST_F(Rows, AFileDoneAlreadyIsListedWithoutBeingOpened)
{
    // junk is random bytes and would be refused if it were probed.
    const std::string a = Clip("a.avi");
    const std::string junk = fixtures::MakeBroken(dir.str(), fixtures::Broken::RandomBytes, "junk.avi");
    InputRows rows;
    // The callback answers true for every name, so each file counts as done already and neither is
    // opened.
    const auto result = rows.Add({a, junk}, probe, [](const std::string&) { return true; });
    EXPECT_TRUE(result.Refused.empty());
    ASSERT_EQ(rows.Count(), 2);
    // No close was counted because nothing was opened. The size text comes from the file system,
    // not from a probe.
    EXPECT_EQ(probe.closes, 0);
    EXPECT_FALSE(rows[1].Probed);
    EXPECT_EQ(rows[1].FileSize, SizeText(static_cast<int64_t>(fs::file_size(junk))));
}

// Folders are walked at every depth and files are kept by extension, in any case (b.MP4). Hidden
// files are kept and notes.txt is dropped. The linked folder loop is not entered, and a file link
// keeps its link name. A name that is no folder, such as missing.avi, passes through unchanged and
// is judged later by Add.
TEST(InputFolders, AFolderGivesItsVideoAndSoundFilesAtEveryLevelAndSaysWhenItGivesNone)
{
    test::TempDir dir;
    for (const char* f : {"top/b.MP4", "top/a.avi", "top/sub/c.mp3", "top/sub/notes.txt", "top/.hidden.mkv", "other.wav"}) {
        fs::create_directories(fs::path(dir.file(f)).parent_path());
        std::ofstream(dir.file(f)) << "x";
    }
    fs::create_directory_symlink(dir.file("top"), dir.file("top/loop"));  // never followed
    fs::create_symlink(dir.file("other.wav"), dir.file("top/sound-link.wav"));
    // This folder holds only an empty subfolder, so it gives no file and is reported in leftOut.
    fs::create_directories(dir.file("empty/deeper"));
    std::vector<LeftOut> leftOut;
    const std::vector<std::string> names =
        ExpandInputNames({dir.file("top"), dir.file("missing.avi"), dir.file("empty")}, leftOut);
    // The expected order matches the full paths sorted byte by byte: ".hidden" before "a", and
    // "sound-link" before "sub/".
    EXPECT_EQ(names, (std::vector<std::string>{dir.file("top/.hidden.mkv"), dir.file("top/a.avi"), dir.file("top/b.MP4"),
                                               dir.file("top/sound-link.wav"), dir.file("top/sub/c.mp3"),
                                               dir.file("missing.avi")}));
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].Name, dir.file("empty"));
    EXPECT_NE(leftOut[0].Reason.find("holds no file"), std::string::npos);
    // The open dialog offers the same list.
    EXPECT_NE(InputDialogFilter().find("*.mp3"), std::string::npos);
    // Only the last path component's extension counts. A dot in a folder name does not, and the
    // case of the extension does not matter.
    EXPECT_TRUE(HasInputExtension("/a.b/CLIP.Mp3"));
    EXPECT_FALSE(HasInputExtension("/a.mp3/clip"));
}

// Refusals are gathered for the whole call rather than stopping at the first one, so c is still
// added after junk fails.
TEST_F(Rows, UnreadableFilesAreRefusedTogetherAndTheOthersAdded)
{
    const std::string a = Clip("a.avi");
    const std::string junk = fixtures::MakeBroken(dir.str(), fixtures::Broken::RandomBytes, "junk.avi");
    const std::string c = Clip("c.avi");
    const std::string missing = dir.file("missing.avi");

    InputRows rows;
    const auto result = rows.Add({a, junk, c, missing}, probe);
    ASSERT_EQ(rows.Count(), 2);
    EXPECT_EQ(rows[1].Info.FileName, c);
    EXPECT_EQ(result.Refused, (std::vector<std::string>{junk, missing}));
    // Two blank lines, the refused names one per line, a blank line, then the fixed text. An empty
    // list gives an empty string, so a caller can test for nothing to show.
    EXPECT_EQ(RefusalMessage(result.Refused),
              "\n\n" + junk + "\n" + missing +
                  "\n\nWe cannot read this file.This is not a valid file or its format is not currently supported.");
    EXPECT_EQ(RefusalMessage({}), "");
    // The last row is selected when nothing was.
    EXPECT_EQ(rows.Selection(), (std::set<int>{1}));
}

// Two files and two counted closes: each file is opened once, and its row record and texts come
// from that single probe.
TEST_F(Rows, RecordAndTextsComeFromOneProbeOfEachFile)
{
    const std::string a = Clip("a.avi");
    const std::string b = Clip("b.avi");
    InputRows rows;
    rows.Add({a, b}, probe);
    ASSERT_EQ(rows.Count(), 2);
    EXPECT_EQ(probe.closes, 2);
    const InputRow& row = rows[0];
    EXPECT_EQ(row.Info.TrimStartMs, 0);
    EXPECT_EQ(row.Info.TrimDurationMs, 0);
    EXPECT_EQ(row.Info.Comment, "https://www.bremlock.example/");
    EXPECT_EQ(row.TotalTime, "00:00:01");
    // TotalTime shows the one-second clip as 00:00:01. Progress stays empty until a conversion
    // runs.
    EXPECT_EQ(row.FileSize, SizeText(static_cast<int64_t>(fs::file_size(a))));
    EXPECT_EQ(row.Progress, "");
}

// Expected values, worked through: 160/120 = 1.333 gives 1.33 and 320/180 = 1.777 gives 1.78.
// Anamorphic 160x120 with sample aspect 4:3 is 213.3/120 = 1.78. Audio-first still finds its video
// in stream 1. Portrait is 120/160 = 0.75, and a clip with no video falls back to 1.0.
TEST_F(Rows, PictureAspectIsTheFirstVideoStreamsDisplayAspect)
{
    struct Case {
        const char* name;
        fixtures::ClipSpec clipSpec;
        double aspect;
    };
    fixtures::ClipSpec wide = fixtures::Mp4Clip();
    wide.width = 320;
    wide.height = 180;
    fixtures::ClipSpec anamorphic = fixtures::NonSquareClip();  // 160x120 shown 4:3 wider
    fixtures::ClipSpec audioFirst = fixtures::AviClip();
    audioFirst.layout = "av";
    audioFirst.name = "audio-first.mkv";
    fixtures::ClipSpec portrait = fixtures::Mp4Clip();
    portrait.name = "portrait.mp4";
    portrait.width = 120;
    portrait.height = 160;
    const Case cases[] = {
        {"4:3", fixtures::AviClip(), 1.33},
        {"16:9", wide, 1.78},
        {"sample aspect 4:3", anamorphic, 1.78},
        {"video after audio", audioFirst, 1.33},
        {"portrait", portrait, 0.75},
        {"no video", fixtures::AudioOnlyClip(), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's clip is made in a fresh folder, so no earlier case's file remains beside it.
        test::TempDir own;
        InputRows rows;
        const auto result = rows.Add({fixtures::MakeClip(own.str(), c.clipSpec)}, probe);
        // On failure, the refused name is printed with the assertion.
        ASSERT_EQ(rows.Count(), 1) << (result.Refused.empty() ? "" : result.Refused[0]);
        EXPECT_DOUBLE_EQ(rows[0].Info.PictureAspect, c.aspect);
    }
}

TEST(RowAspect, RoundsToTwoDecimalsHalvesToEven)
{
    // A sample aspect of 0 counts as square pixels. PAL wide works out as 720/576 × 64/45 = 1.25 ×
    // 1.422 = 1.778. A zero or negative side gives 1.0.
    EXPECT_DOUBLE_EQ(DisplayAspect(1920, 1080, 0), 1.78);
    EXPECT_DOUBLE_EQ(DisplayAspect(720, 576, 64.0 / 45), 1.78);  // PAL wide
    EXPECT_DOUBLE_EQ(DisplayAspect(0, 120, 0), 1.0);
    EXPECT_DOUBLE_EQ(DisplayAspect(160, -1, 0), 1.0);
    // 1.125 and 1.375 are exact in binary, so these are true ties. They go to 1.12 and 1.38, the
    // even last digit.
    EXPECT_DOUBLE_EQ(DisplayAspect(9, 8, 0), 1.12);   // 1.125: the half goes to the even side
    EXPECT_DOUBLE_EQ(DisplayAspect(11, 8, 0), 1.38);  // 1.375
}

// After a removal, the selection is the first surviving row that moved up into a removed place, or
// else the new last row. With {2,3} removed, original row 4 moves to index 2. With {3,4} removed
// nothing moves up, so the new last is index 2.
TEST_F(Rows, RemovingSelectsTheRowThatMovedUpOrTheNewLast)
{
    struct Case {
        const char* name;
        std::set<int> selected;
        std::vector<int> left;  // original positions of the rows that remain
        std::set<int> after;
    };
    const Case cases[] = {
        {"rows 2 and 3 of five", {2, 3}, {0, 1, 4}, {2}},
        {"the last two", {3, 4}, {0, 1, 2}, {2}},
        {"nothing selected removes the last", {}, {0, 1, 2, 3}, {3}},
        {"first row", {0}, {1, 2, 3, 4}, {0}},
        {"every row", {0, 1, 2, 3, 4}, {}, {}},
    };
    // The five files are made once and added to a fresh list in every case. As distinct files, all
    // five become rows.
    const std::vector<std::string> five = Five();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputRows rows;
        rows.Add(five, probe);
        ASSERT_EQ(rows.Count(), 5);
        // This replaces the last row that Add selected. The empty case sets no selection, which
        // makes RemoveSelected drop the last row and select the new last one.
        rows.SetSelection(c.selected);
        rows.RemoveSelected();
        std::vector<std::string> names;
        for (const InputRow& r : rows.Rows()) names.push_back(r.Info.FileName);
        std::vector<std::string> expected;
        for (int i : c.left) expected.push_back(five[i]);
        EXPECT_EQ(names, expected);
        EXPECT_EQ(rows.Selection(), c.after);
    }
}

}  // namespace
}  // namespace quorlane::core
