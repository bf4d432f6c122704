// quorlane-cli list and convert as a user runs them, over generated clips: presets, names,
// letterbox, page, trim, interrupts, descriptors, two-pass logs, exit codes, terminal bars.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "Fixtures.h"
#include "JsonText.h"
#include "MyUtils.h"
#include "RunTestSupport.h"
#include "TestSupport.h"

namespace quorlane {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The environment that preloads a library into a command; a sanitizer runtime of the command
// then no longer comes first, which it may not check.
std::string Preloaded(const std::string& library)
{
    return "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=" + Quote(library) + " ";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override { fixtures::LoadLibraries(); }

    std::string Clip(const std::string& name, double seconds = 1.0, fixtures::ClipSpec clipSpec = fixtures::AviClip())
    {
        clipSpec.name = name;
        clipSpec.seconds = seconds;
        return fixtures::MakeClip(dir.str(), clipSpec);
    }
    // Runs quorlane-cli with stdout and stderr kept apart.
    struct Result {
        int status;
        std::string out, err;
    };
    Result Run(const std::string& args, const std::string& prefix = "")
    {
        const std::string errFile = dir.file("stderr.txt");
        test::CommandResult r =
            test::RunCommand(prefix + std::string(QUORLANE_CLI) + " " + args + " 2>" + Quote(errFile));
        return {r.status, r.out, ReadFile(errFile)};
    }
    std::vector<std::string> Files(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    test::TempDir dir;
};

TEST_F(Cli, ListShowsTheRowsAndRefusesUnreadableFilesInOneMessage)
{
    fixtures::ClipSpec wide = fixtures::Mp4Clip();
    wide.width = 320;
    wide.height = 180;
    const std::string a = Clip("a.mp4", 1.0, wide);
    const std::string junk = fixtures::MakeBroken(dir.str(), fixtures::Broken::RandomBytes, "junk.avi");
    const std::string sound = fixtures::MakeClip(dir.str(), fixtures::AudioOnlyClip());
    Result r = Run("list " + Quote(a) + " " + Quote(junk) + " " + Quote(sound) + " " + Quote(dir.str() + "./a.mp4"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Input File\tTotal Time\tFile Size\tPicture Aspect\n" + a + "\t00:00:01\t" +
                         Format("%.2f MB", fs::file_size(a) / 1048576.0) + "\t1.78\n" + sound + "\t00:00:01\t" +
                         Format("%.2f MB", fs::file_size(sound) / 1048576.0) + "\t1.00\n");
    // Every name that is not a row has a line saying why.
    EXPECT_EQ(r.err, "left out " + dir.str() + "./a.mp4: listed already as " + a + "\n\n\n" + junk +
                         "\n\nWe cannot read this file.This is not a valid file or its format is not currently supported.\n"
                         "  " + junk + ": Unknown format\n");
    EXPECT_EQ(Run("list " + Quote(a)).status, 0);
}

// The wide clip into a 4:3 preset: bands, the page, "_1" on the second run, a name from the
// prefix alone.
TEST_F(Cli, ConvertsWithThePresetLetterboxPageAndFreeNames)
{
    fixtures::ClipSpec wide = fixtures::Mp4Clip();
    wide.width = 320;
    wide.height = 180;
    const std::string clip = Clip("CLIP16x9.mp4", 1.0, wide);
    const std::string out = dir.file("D");
    const std::string command = "convert --format SWF --preset \"Web 320x240\" --out " + Quote(out) + " " + Quote(clip);
    Result first = Run(command);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const test::DecodedOutput decoded = test::DecodeOutput(out + "/CLIP16x9.swf");
    ASSERT_EQ(decoded.width, 320);
    ASSERT_EQ(decoded.height, 240);
    auto rowMean = [&](int y) {
        double sum = 0;
        for (int x = 0; x < 320; ++x) sum += decoded.firstLuma[y * 320 + x];
        return sum / 320;
    };
    for (int y : {0, 27, 212, 239}) EXPECT_LE(rowMean(y), 17) << "band row " << y;
    for (int y : {33, 120, 206}) EXPECT_GT(rowMean(y), 30) << "picture row " << y;
    const std::string page = ReadFile(out + "/HowToUseFlashSWF_CLIP16x9.htm");
    // The page embeds the whole 320x240 movie and keeps its style to itself.
    EXPECT_NE(page.find("width=\"320\" height=\"240\""), std::string::npos) << page;
    EXPECT_FALSE(fs::exists(out + "/style.css"));

    Result second = Run(command);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_GT(fs::file_size(out + "/CLIP16x9_1.swf"), 1000u);

    Result named = Run(command + " --prefix x --no-original-name");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_GT(fs::file_size(out + "/x.swf"), 1000u);

    // The FLV format takes its own preset file and page.
    Result flv = Run("convert --format flv --out " + Quote(out) + " --separator 3 --postfix web " + Quote(clip));
    ASSERT_EQ(flv.status, 0) << flv.err;
    EXPECT_EQ(ReadFile(out + "/CLIP16x9-web.flv").substr(0, 3), "FLV");
    EXPECT_TRUE(fs::exists(out + "/HowToUseFlashFLV_CLIP16x9-web.htm"));
    EXPECT_TRUE(fs::exists(out + "/CLIP16x9-web.xml"));

    // --no-page writes none.
    Result noPage = Run(command + " --postfix np --no-page");
    ASSERT_EQ(noPage.status, 0) << noPage.err;
    EXPECT_TRUE(fs::exists(out + "/CLIP16x9_np.swf"));
    EXPECT_FALSE(fs::exists(out + "/HowToUseFlashSWF_CLIP16x9_np.htm"));
}

TEST_F(Cli, TrimGivesThePartFromItsStart)
{
    // The clip's picture brightens by 6 per frame, so the first picture tells the time it shows.
    const std::string clip = Clip("six.avi", 6.0);
    const std::string out = dir.file("T");
    Result r = Run("convert --format FLV --preset \"Web 320x240\" --trim 2000:3000 --out " + Quote(out) + " " + Quote(clip));
    ASSERT_EQ(r.status, 0) << r.err;
    const test::DecodedOutput decoded = test::DecodeOutput(out + "/six.flv");
    ASSERT_EQ(decoded.width, 320);
    EXPECT_NEAR(decoded.videoFrames, 75, 2);  // 3 s at 25 fps
    double sum = 0;
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) sum += decoded.firstLuma[y * 320 + x];
    // Source picture 50 (2 s): about 6 × 50 + 4 = 304, that is 48 after wrapping; picture 0 would be 4.
    EXPECT_NEAR(sum / 16, 48, 12);
}

TEST_F(Cli, FormatFieldPicksTheExtensionWhateverItsCase)
{
    const std::string clip = Clip("c.avi");
    const std::string out = dir.file("F");
    struct Case {
        const char* args;
        const char* file;
        const char* magic;
    };
    const Case cases[] = {
        {"--format FLV --set format=swf", "c.swf", "FWS"},  // a lower-case field name once lost to the default
        {"--set Format=swf --ext swf", "c_1.swf", "FWS"},
        {"--format SWF --set Format=flv", "c.flv", "FLV"},  // the format's data goes into a file named for it
        {"--ext flv", "c_1.flv", "FLV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run(std::string("convert --no-page --out ") + Quote(out) + " " + c.args + " " + Quote(clip));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(out + "/" + c.file).substr(0, 3), c.magic);
    }
}

TEST_F(Cli, OptionErrorsExit2WithoutWritingAndFailedFilesExit1)
{
    const std::string clip = Clip("c.avi");
    const std::string junk = fixtures::MakeBroken(dir.str(), fixtures::Broken::RandomBytes, "BROKEN.avi");
    fs::create_directory(dir.file("twin"));
    const std::string twin = dir.file("twin/c.avi");
    fs::copy_file(clip, twin);
    const std::string out = dir.file("E");
    fs::create_directory(out);
    struct Case {
        std::string args;
        int status;
        std::string says;  // on stderr
    };
    const Case cases[] = {
        {"--set VideoCodec=nosuch", 2, "nosuch"},
        {"--set FrameSize=abc", 2, "frame size"},
        {"--preset \"No such\"", 2, "Web 320x240"},
        {"--format AVI", 2, "--format"},
        {"--separator 7", 2, "--separator"},
        {"--prefix a/b", 2, "--prefix"},
        {"--trim 5", 2, "--trim"},
        {"--set Format=nosuchformat", 2, "nosuchformat"},
        {"--if-exists sometimes", 2, "--if-exists must be"},
        {"--if-exists skip --no-original-name", 2, "needs the original name"},
        {"--if-exists skip " + Quote(twin), 2, twin + " and " + clip + " both give c.swf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run("convert --out " + Quote(out) + " " + c.args + " " + Quote(clip));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(Files(out).empty()) << ::testing::PrintToString(Files(out));
    }
    // A file that cannot be read fails alone, on stderr; the others are converted.
    Result mixed = Run("convert --no-page --out " + Quote(out) + " " + Quote(junk) + " " + Quote(clip));
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out.find("BROKEN"), std::string::npos) << mixed.out;
    EXPECT_NE(mixed.err.find(junk + ": "), std::string::npos) << mixed.err;
    EXPECT_TRUE(fs::exists(out + "/c.swf"));
    // An output folder that takes no files: one message, nothing written.
    Result folder = Run("convert --out /proc/quorlane-none " + Quote(clip));
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("The output folder /proc/quorlane-none cannot be created: "), std::string::npos) << folder.err;
    // job: an input that cannot be opened is a failed file.
    Result job = Run("job -i " + Quote(dir.file("missing.avi")) + " " + Quote(dir.file("x.flv")));
    EXPECT_EQ(job.status, 1) << job.err;
}

// A preset value that is no number stops the command before anything is written. The program
// reads its presets beside itself, so a copy of it gets a preset file of the test's own.
TEST_F(Cli, APresetValueThatIsNoNumberIsRefusedByPresetAndKey)
{
    const std::string app = dir.file("app");
    fs::create_directories(app + "/Data/Tamsvale");
    fs::copy_file(QUORLANE_CLI, app + "/quorlane-cli");
    fs::create_directory_symlink(fs::path(QUORLANE_CLI).parent_path() / "Dll", app + "/Dll");
    std::ofstream(app + "/Data/Tamsvale/SWFProfile.ini")
        << "[Good]\r\nWidth=320\r\nHeight=240\r\n[Bad width]\r\nWidth=abc\r\n[Bad height]\r\nHeight=12.5\r\n";
    const std::string clip = Clip("c.avi");
    const std::string out = dir.file("N");
    struct Case {
        const char* preset;
        int status;
        const char* says;
    };
    const Case cases[] = {{"Bad width", 2, "\"Width\""}, {"bad HEIGHT", 2, "\"Height\""}, {"Good", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        const std::string errFile = dir.file("err.txt");
        test::CommandResult r = test::RunCommand(app + "/quorlane-cli convert --no-page --out " + Quote(out) +
                                                 " --preset " + Quote(c.preset) + " " + Quote(clip) + " 2>" + errFile);
        const std::string err = ReadFile(errFile);
        EXPECT_EQ(r.status, c.status) << err;
        if (c.status == 0) {
            EXPECT_TRUE(fs::exists(out + "/c.swf"));
            continue;
        }
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("Bad"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(out)) << "written before the refusal";
    }
}

TEST_F(Cli, PlainProgressHasAnEtaFromTheStartAndNoFpsWithoutVideo)
{
    const std::string video = Clip("v.avi", 3.0);
    fixtures::ClipSpec audio = fixtures::AudioOnlyClip();
    audio.seconds = 3.0;
    const std::string sound = fixtures::MakeClip(dir.str(), audio);
    Result r = Run("convert --format FLV --no-page --jobs 1 --out " + Quote(dir.file("P")) + " " + Quote(video) + " " +
                   Quote(sound));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("-1 fps"), std::string::npos) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    int progress = 0, withVideo = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("progress ", 0) != 0) continue;
        ++progress;
        // Every report that is past the start has an estimate, the first one included.
        if (line.find(" 0%") == std::string::npos) EXPECT_NE(line.find(" ETA "), std::string::npos) << line;
        if (line.find(video) != std::string::npos) withVideo += line.find(" fps") != std::string::npos;
        if (line.find(sound) != std::string::npos) EXPECT_EQ(line.find(" fps"), std::string::npos) << line;
    }
    EXPECT_GT(progress, 0) << r.out;
    EXPECT_GT(withVideo, 0) << r.out;
}

// A pseudo-terminal 40 columns wide: every line drawn fits it, so no bar wraps into copies.
TEST_F(Cli, TerminalBarsFitTheWidth)
{
    const std::string clip = Clip("a-rather-long-file-name-that-would-wrap-the-bar-line.avi", 15.0);
    const std::string cli = std::string(QUORLANE_CLI) + " convert --no-page --out " + Quote(dir.file("B")) + " " + Quote(clip);
    test::CommandResult r = test::RunCommand("COLUMNS=40 script -qec " + Quote(cli) + " /dev/null 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string plain = std::regex_replace(r.out, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
    std::string piece;
    int bars = 0;
    for (char c : plain + "\n") {
        if (c == '\n' || c == '\r') {
            if (piece.find('[') == 0) {
                ++bars;
                EXPECT_LT(SystemToWide(piece).size(), 40u) << piece;
            }
            piece.clear();
        } else {
            piece += c;
        }
    }
    EXPECT_GT(bars, 0) << plain;
}

// Ctrl-C at any moment, from the probing of the files on: exit 130 and no empty or partial file.
TEST_F(Cli, InterruptLeavesNoEmptyOrPartialOutputs)
{
    const std::string first = Clip("q.avi", 2.0);
    // Enough files that a quiet machine is still converting when the last interrupt comes.
    std::string files;
    for (int i = 0; i < 120; ++i) {
        const std::string copy = dir.file(Format("q%03d.avi", i));
        fs::copy_file(first, copy);
        files += " " + Quote(copy);
    }
    for (int delayMs : {30, 300, 900}) {
        SCOPED_TRACE(delayMs);
        const std::string out = dir.file(Format("I%d", delayMs));
        // Job control on: a background command of a plain script would start with SIGINT ignored.
        const std::string script = "set -m; " + std::string(QUORLANE_CLI) + " convert --no-page --jobs 2 --out " + Quote(out) + files +
                                   " >/dev/null 2>&1 & pid=$!; sleep " + Format("%.3f", delayMs / 1000.0) +
                                   "; kill -INT $pid; wait $pid; echo $?";
        test::CommandResult r = test::RunCommand("bash -c " + Quote(script));
        EXPECT_EQ(r.out, "130\n");
        if (!fs::exists(out)) continue;
        for (const std::string& name : Files(out)) {
            EXPECT_GT(fs::file_size(out + "/" + name), 0u) << name;
            const test::DecodedOutput decoded = test::DecodeOutput(out + "/" + name);
            EXPECT_EQ(decoded.decodeErrors, 0) << name;
            EXPECT_NEAR(decoded.videoFrames, 50, 2) << name;
        }
    }
    // A second Ctrl-C while stopping ends at once.
    const std::string script = "set -m; " + std::string(QUORLANE_CLI) + " convert --no-page --jobs 2 --out " + Quote(dir.file("I2")) +
                               files + " >/dev/null 2>&1 & pid=$!; sleep 0.3; kill -INT $pid; kill -INT $pid; wait $pid; echo $?";
    EXPECT_EQ(test::RunCommand("bash -c " + Quote(script)).out, "130\n");
}

// SIGTERM (timeout, systemd, schedulers) and SIGHUP (a closed terminal) stop the run as Ctrl-C
// does: partial outputs removed, and the exit status says which signal it was.
TEST_F(Cli, StopSignalsEndTheRunLikeCtrlC)
{
    std::string files;
    for (int i = 0; i < 4; ++i) files += " " + Quote(Clip(Format("s%d.avi", i), 20.0));
    struct Case {
        const char* signal;
        const char* status;
    };
    for (const Case& c : {Case{"TERM", "143\n"}, Case{"HUP", "129\n"}, Case{"INT", "130\n"}}) {
        SCOPED_TRACE(c.signal);
        const std::string out = dir.file(std::string("S") + c.signal);
        const std::string log = dir.file(std::string("S") + c.signal + ".log");
        // Job control on: a background command of a plain script would start with SIGINT ignored.
        const std::string script = "set -m; " + std::string(QUORLANE_CLI) + " convert --no-page --jobs 2 --out " +
                                   Quote(out) + files + " >" + Quote(log) + " 2>&1 & pid=$!; for i in $(seq 300); do " +
                                   "grep -q \"^progress .* [1-9][0-9]*%\" " + Quote(log) + " && break; sleep 0.1; done; kill -" +
                                   c.signal + " $pid; wait $pid; echo $?";
        test::CommandResult r = test::RunCommand("bash -c " + Quote(script));
        EXPECT_EQ(r.out, c.status) << ReadFile(log);
        EXPECT_NE(ReadFile(log).find("stopped "), std::string::npos) << ReadFile(log);
        // Files finished before the stop stay; no partial one does.
        for (const std::string& name : Files(out)) EXPECT_NE(name[0], '.') << name;
    }
}

// A stopped file is given up, not finished: after the stop no write goes back into the file (no
// trailer patching its header) on a disk slow enough that the stop comes in the middle.
TEST_F(Cli, AStoppedFileIsNotFinished)
{
    const std::string clip = Clip("long.avi", 20.0);
    const std::string out = dir.file("U");
    const std::string writes = dir.file("writes.log");
    const std::string shim = std::string(QUORLANE_TEST_BINARY_DIR) + "bin/libfaultydisk.so";
    const std::string script = "set -m; " + Preloaded(shim) + " FAULTY_DISK_MATCH=.part- FAULTY_DISK_WRITE_MS=200 " +
                               "FAULTY_DISK_LOG=" + Quote(writes) + " " + std::string(QUORLANE_CLI) +
                               " convert --no-page --format FLV --extra qscale=1 --out " + Quote(out) + " " + Quote(clip) +
                               " >/dev/null 2>&1 & pid=$!; for i in $(seq 300); do [ -f " + Quote(writes) + " ] && [ $(wc -l < " +
                               Quote(writes) + ") -ge 2 ] && break; sleep 0.1; done; kill -INT $pid; wait $pid; echo $?";
    test::CommandResult r = test::RunCommand("bash -c " + Quote(script));
    EXPECT_EQ(r.out, "130\n");
    EXPECT_TRUE(Files(out).empty()) << ::testing::PrintToString(Files(out));
    std::istringstream lines(ReadFile(writes));
    long long offset = 0, size = 0, end = 0;
    int count = 0;
    while (lines >> offset >> size) {
        ++count;
        EXPECT_GE(offset, end) << "write " << count << " went back to " << offset;
        end = std::max(end, offset + size);
    }
    EXPECT_GE(count, 2);
}

// The full disk is called by its name, the file fails alone, nothing is left behind and the
// batch goes on (a small tmpfs of its own, so root only).
TEST_F(Cli, AFullDiskFailsTheFileAndTheBatchGoesOn)
{
    if (geteuid() != 0 || test::RunCommand("unshare -m true 2>/dev/null").status != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root and mount namespaces";
    const std::string big = Clip("big.avi", 8.0);
    const std::string small = Clip("small.avi", 0.5);
    const std::string mount = dir.file("full");
    fs::create_directory(mount);
    // A mount namespace of its own: the tmpfs goes when the command ends.
    const std::string script = "mount -t tmpfs -o size=192k tmpfs " + Quote(mount) + " && " + std::string(QUORLANE_CLI) +
                               " convert --no-page --jobs 1 --format FLV --extra qscale=1 --out " + Quote(mount) + " " +
                               Quote(big) + " " + Quote(small) + " >" + Quote(dir.file("full.out")) + " 2>" +
                               Quote(dir.file("full.err")) + "; echo status=$?; ls -A " + Quote(mount);
    test::CommandResult r = test::RunCommand("unshare -m sh -c " + Quote(script));
    const std::string err = ReadFile(dir.file("full.err"));
    EXPECT_NE(r.out.find("status=1\n"), std::string::npos) << r.out << err;
    EXPECT_NE(err.find("failed " + big + ": av_interleaved_write_frame(): No space left on device"), std::string::npos) << err;
    EXPECT_NE(ReadFile(dir.file("full.out")).find("done " + small), std::string::npos) << err;
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "small.flv\n") << r.out;
}

// A folder that turns read-only during the run (as when the kernel remounts a failing disk): the
// write fails with the system's reason, and a partial output that cannot be removed is named,
// never left behind unreported.
TEST_F(Cli, APartialOutputThatCannotBeRemovedIsSaid)
{
    const std::string clip = Clip("ro.avi", 8.0);
    const std::string out = dir.file("R");
    const std::string shim = std::string(QUORLANE_TEST_BINARY_DIR) + "bin/libfaultydisk.so";
    Result r = Run("convert --no-page --format FLV --extra qscale=1 --out " + Quote(out) + " " + Quote(clip),
                   Preloaded(shim) + " FAULTY_DISK_MATCH=.part- FAULTY_DISK_READONLY_AFTER=1 ");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> left = Files(out);
    ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
    EXPECT_EQ(left[0].rfind(".ro.part-", 0), 0u) << left[0];
    EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the partial output " + out + "/" + left[0] + " could not be removed: Read-only file system"),
              std::string::npos)
        << r.err;
}

// An input that ends well before the length it states finishes with a warning that says how
// much was there, in the plain lines and in JSON.
TEST_F(Cli, AShortInputIsReportedWithItsLength)
{
    fixtures::ClipSpec clipSpec = fixtures::FlvClip();
    clipSpec.name = "whole.flv";
    clipSpec.seconds = 10.0;
    const std::string whole = fixtures::MakeClip(dir.str(), clipSpec);
    const std::string cut = dir.file("cut.flv");
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(whole) * 2 / 5);
    Result plain = Run("convert --no-page --out " + Quote(dir.file("W")) + " " + Quote(cut));
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(std::regex_search(plain.err, std::regex("warning " + cut + ": input ends at 4(\\.[0-9])? s of 10(\\.[0-9])? s")))
        << plain.err;
    Result json = Run("convert --json --no-page --out " + Quote(dir.file("J")) + " " + Quote(cut));
    EXPECT_NE(json.out.find("{\"event\":\"warning\",\"row\":0,\"input\":" + core::JsonQuoted(cut) + ",\"message\":\"input ends at"),
              std::string::npos)
        << json.out;
}

// A value left out is called missing; "--" ends the options, so files named like options convert;
// a name the job does not know is warned of; the summary heading goes where its lines go.
TEST_F(Cli, OptionWordsSayWhatIsWrong)
{
    const std::string clip = Clip("c.avi");
    fs::copy_file(clip, dir.file("--json.avi"));
    for (const char* option : {"--format", "--out", "--jobs", "--extra", "--set"}) {
        SCOPED_TRACE(option);
        Result r = Run("convert " + Quote(clip) + " " + option);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string(option) + " needs a value"), std::string::npos) << r.err;
    }
    Result dashed = Run("convert --no-page --out " + Quote(dir.file("D")) + " -- " + Quote(dir.file("--json.avi")));
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(dashed.out.find("{\"event\""), std::string::npos) << dashed.out;
    EXPECT_TRUE(fs::exists(dir.file("D/--json.swf")));
    Result unknown = Run("convert --no-page --extra bogusopt=1 --out " + Quote(dir.file("K")) + " " + Quote(clip));
    EXPECT_EQ(unknown.status, 0) << unknown.err;
    EXPECT_NE(unknown.err.find("--extra bogusopt: no option of that name"), std::string::npos) << unknown.err;
    Result failed = Run("convert --no-page --out " + Quote(dir.file("F")) + " " + Quote(dir.file("missing.avi")));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "") << failed.out;
    EXPECT_NE(failed.err.find("Summary:\n  " + dir.file("missing.avi") + ": "), std::string::npos) << failed.err;
}

// Tasks are opened when they start, so a batch needs the descriptors of N tasks, not of all.
TEST_F(Cli, ABatchLargerThanTheDescriptorLimitConverts)
{
    const std::string first = Clip("f.avi", 0.2);
    std::string files;
    for (int i = 0; i < 60; ++i) {
        const std::string copy = dir.file(Format("f%02d.avi", i));
        fs::copy_file(first, copy);
        files += " " + Quote(copy);
    }
    const std::string out = dir.file("L");
    Result r = Run("convert --no-page --jobs 2 --out " + Quote(out) + files, "ulimit -n 48; ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(out).size(), 60u);
}

// Two passes of a batch: each output its own log, none in the working folder, and the second
// pass reads its own file's statistics.
TEST_F(Cli, TwoPassLogsAreOnePerInput)
{
    const std::string a = Clip("a.avi", 1.0);
    fixtures::ClipSpec other = fixtures::AviClip();
    other.seconds = 2.0;
    other.name = "b.avi";
    const std::string b = fixtures::MakeClip(dir.str(), other);
    const std::string out = dir.file("2");
    const std::string work = dir.file("work");
    fs::create_directory(work);
    const std::string base = "cd " + Quote(work) + "; ";
    const std::string args = "convert --format FLV --no-page --jobs 2 --out " + Quote(out) + " " + Quote(a) + " " + Quote(b);
    Result one = Run(args + " --extra pass=1", base);
    ASSERT_EQ(one.status, 0) << one.err;
    std::vector<std::string> logs;
    for (const std::string& name : Files(out))
        if (name.find(".log") != std::string::npos) logs.push_back(name);
    ASSERT_EQ(logs.size(), 2u) << ::testing::PrintToString(Files(out));
    EXPECT_EQ(logs[0].rfind("a-", 0), 0u);
    EXPECT_EQ(logs[1].rfind("b-", 0), 0u);
    EXPECT_NE(ReadFile(out + "/" + logs[0]), ReadFile(out + "/" + logs[1]));
    EXPECT_TRUE(Files(work).empty());
    Result two = Run(args + " --extra pass=2", base);
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NEAR(test::DecodeOutput(out + "/b_1.flv").videoFrames, 50, 2);
}

// The same batch once more into the same folder: numbered copies, nothing, or a failure, as
// chosen; the earlier output stays as it was.
TEST_F(Cli, ABatchRunAgainFollowsIfExists)
{
    const std::string a = Clip("a.avi");
    const std::string b = Clip("b.avi");
    struct Case {
        const char* mode;
        int status;
        std::vector<std::string> files;  // the folder after the second run
        const char* says;                // on stdout or stderr
    };
    const Case cases[] = {
        {"number", 0, {"a.swf", "a_1.swf", "b.swf"}, "a_1.swf: done"},
        {"skip", 0, {"a.swf", "b.swf"}, "a.swf: skipped, done already"},
        {"fail", 1, {"a.swf", "b.swf"}, "The output file already exists: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string out = dir.file(c.mode);
        const std::string common = std::string("convert --no-page --if-exists ") + c.mode + " --out " + Quote(out) + " ";
        ASSERT_EQ(Run(common + Quote(a)).status, 0);
        const std::string earlier = ReadFile(out + "/a.swf");
        Result again = Run(common + Quote(a) + " " + Quote(b));
        EXPECT_EQ(again.status, c.status) << again.out << again.err;
        EXPECT_NE((again.out + again.err).find(c.says), std::string::npos) << again.out << again.err;
        EXPECT_EQ(Files(out), c.files);
        EXPECT_EQ(ReadFile(out + "/a.swf"), earlier);
        EXPECT_NEAR(test::DecodeOutput(out + "/b.swf").videoFrames, 25, 2);
    }
}

// --json: one object a line on stdout, names with quotes, backslashes, control characters and
// bytes that are no UTF-8 escaped, a failed file's message, the summary last.
TEST_F(Cli, JsonLinesEscapeOddNames)
{
    const std::string odd = Clip("say \"hi\" \\ a\tb\x01.avi");
    const std::string gone = dir.file("gone\xff.avi");
    const std::string out = dir.file("J");
    Result r = Run("convert --json --no-page --jobs 1 --out " + Quote(out) + " " + Quote(gone) + " " + Quote(odd));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string oddJson = dir.str() + "say \\\"hi\\\" \\\\ a\\tb\\u0001";
    const std::string outJson = out + "/say \\\"hi\\\" \\\\ a\\tb\\u0001";
    std::vector<std::string> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);) {
        // Progress lines vary; each is still one well-formed object of the row.
        if (line.rfind("{\"event\":\"progress\"", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"event":"progress","row":0,"input":".*","percent":[0-9]+\.[0-9]{2}(,"fps":[0-9]+)?(,"eta_seconds":[0-9]+)?,"size":[0-9]+\})")))
                << line;
            continue;
        }
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].rfind("{\"event\":\"failed\",\"input\":\"" + dir.str() + "gone\\udcff.avi\",\"message\":\"", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], "{\"event\":\"queued\",\"row\":0,\"input\":\"" + oddJson + ".avi\"}");
    EXPECT_EQ(lines[2], "{\"event\":\"finished\",\"row\":0,\"input\":\"" + oddJson + ".avi\",\"output\":\"" + outJson + ".swf\"}");
    EXPECT_EQ(lines[3], "{\"event\":\"summary\",\"finished\":1,\"skipped\":0,\"failed\":1,\"stopped\":0,\"left_out\":0,\"kept\":0,\"exit\":1}");
    for (char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "raw control character";
}

// Two batches at once over one folder with skip, in opposite orders, one output done before:
// every input ends with exactly one complete output under its final name, converted to the end
// by exactly one of them, and nothing else is left in the folder.
TEST_F(Cli, TwoBatchesAtOnceWithSkipGiveOneOutputPerInput)
{
    std::vector<std::string> names;
    std::string forward, backward;
    for (int i = 0; i < 6; ++i) {
        names.push_back(Format("m%d", i));
        const std::string clip = Clip(names.back() + ".avi", 1.0);
        forward += " " + Quote(clip);
        backward = " " + Quote(clip) + backward;
    }
    const std::string out = dir.file("shared");
    fs::create_directory(out);
    std::ofstream(out + "/m0.swf") << "earlier";
    const std::string cli = std::string(QUORLANE_CLI) + " convert --json --no-page --jobs 2 --if-exists skip --out " + Quote(out);
    const std::string script = cli + forward + " >" + Quote(dir.file("one.json")) + " & " + cli + backward + " >" +
                               Quote(dir.file("two.json")) + "; s2=$?; wait $!; echo $? $s2";
    test::CommandResult r = test::RunCommand("bash -c " + Quote(script));
    EXPECT_EQ(r.out, "0 0\n");

    std::map<std::string, int> finished;
    for (const char* log : {"one.json", "two.json"}) {
        std::istringstream text(ReadFile(dir.file(log)));
        for (std::string line; std::getline(text, line);) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(R"("event":"finished".*"output":".*/(m[0-9])\.swf")"))) ++finished[m[1]];
        }
    }
    std::vector<std::string> expected;
    for (const std::string& n : names) {
        expected.push_back(n + ".swf");
        if (n == "m0") continue;
        EXPECT_EQ(finished[n], 1) << n;
        EXPECT_NEAR(test::DecodeOutput(out + "/" + n + ".swf").videoFrames, 25, 2) << n;
    }
    EXPECT_EQ(finished.count("m0"), 0u);
    EXPECT_EQ(ReadFile(out + "/m0.swf"), "earlier");
    EXPECT_EQ(Files(out), expected);
}

// Two names of one file stay two inputs when they are two paths (hard links, as cp -al makes);
// a name of a path given already is left out with a line of its own, in text and in JSON.
TEST_F(Cli, HardLinksAreTwoInputsAndAPathGivenTwiceIsSaidOnce)
{
    const std::string a = Clip("a.avi");
    const std::string b = dir.file("b.avi");
    fs::create_hard_link(a, b);
    const std::string again = dir.str() + "./a.avi";
    const std::string out = dir.file("H");
    Result text = Run("convert --no-page --out " + Quote(out) + " " + Quote(a) + " " + Quote(b) + " " + Quote(again));
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(Files(out), (std::vector<std::string>{"a.swf", "b.swf"}));
    EXPECT_NE(text.out.find("left out " + again + ": listed already as " + a), std::string::npos) << text.out;
    Result json = Run("convert --json --no-page --out " + Quote(dir.file("J")) + " " + Quote(a) + " " + Quote(again));
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("{\"event\":\"left_out\",\"input\":\"" + again + "\",\"message\":\"listed already as " + a + "\"}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"left_out\":1,\"kept\":0,\"exit\":0}"), std::string::npos) << json.out;
}

// A name in an older encoding (bytes FF FE) reaches the file under every locale, and the output
// keeps those bytes.
TEST_F(Cli, ANameThatIsNoUtf8ConvertsUnderEveryLocale)
{
    const std::string clip = Clip("old\xff\xfename.avi");
    for (const char* locale : {"C.UTF-8", "C", "POSIX"}) {
        SCOPED_TRACE(locale);
        const std::string out = dir.file(std::string("L-") + locale);
        Result r = Run("convert --no-page --out " + Quote(out) + " " + Quote(clip), std::string("LC_ALL=") + locale + " ");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Files(out), (std::vector<std::string>{"old\xff\xfename.swf"}));
    }
    Result probe = Run("probe " + Quote(clip), "LC_ALL=C ");
    EXPECT_EQ(probe.status, 0) << probe.err;
}

// A FIFO, a device or a socket among the inputs is refused at once with the reason; nothing
// waits for a writer, and the other files are converted.
TEST_F(Cli, AFifoOrADeviceIsRefusedWithoutWaiting)
{
    const std::string ok = Clip("ok.avi");
    const std::string pipe = dir.file("pipe.mp4");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const std::string out = dir.file("F");
    // `timeout` turns a hang into a failure of this test instead of the whole run.
    Result convert = Run("convert --no-page --out " + Quote(out) + " " + Quote(ok) + " " + Quote(pipe) + " /dev/zero",
                         "timeout 60 ");
    EXPECT_EQ(convert.status, 1) << convert.err;
    EXPECT_NE(convert.err.find(pipe + ": not a regular file (a FIFO)"), std::string::npos) << convert.err;
    EXPECT_NE(convert.err.find("/dev/zero: not a regular file (a character device)"), std::string::npos) << convert.err;
    EXPECT_EQ(Files(out), (std::vector<std::string>{"ok.swf"}));
    Result list = Run("list " + Quote(pipe) + " " + Quote(ok), "timeout 60 ");
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find(pipe + ": not a regular file (a FIFO)"), std::string::npos) << list.err;
    Result probe = Run("probe " + Quote(pipe), "timeout 60 ");
    EXPECT_EQ(probe.status, 1);
    EXPECT_NE(probe.err.find(pipe + ": not a regular file (a FIFO)"), std::string::npos) << probe.err;
}

// A name the folder cannot take is refused before the file is converted, in every mode.
TEST_F(Cli, AnOutputNameTooLongIsRefusedBeforeConverting)
{
    const std::string clip = Clip(std::string(242, 'x') + ".avi");  // a 246-byte name
    for (const char* mode : {"number", "skip", "fail"}) {
        SCOPED_TRACE(mode);
        const std::string out = dir.file(std::string("T-") + mode);
        Result r = Run(std::string("convert --json --no-page --prefix prefix --postfix postfix --if-exists ") + mode +
                       " --out " + Quote(out) + " " + Quote(clip));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("The output name is too long"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("has 261 bytes, the output folder takes names of at most 255 bytes"), std::string::npos);
        EXPECT_EQ(r.out.find("\"event\":\"progress\""), std::string::npos) << "converted before the refusal";
        EXPECT_TRUE(Files(out).empty());
    }
}

// With skip an input is done when its output exists: decided from the names alone, without
// opening the input, and never when the existing file is the input itself.
TEST_F(Cli, SkipDecidesByNameAndNeverTakesTheInputForItsOutput)
{
    const std::string out = dir.file("S");
    fs::create_directory(out);
    // Done before: the input need not even be readable any more.
    const std::string junk = fixtures::MakeBroken(dir.str(), fixtures::Broken::RandomBytes, "old.avi");
    std::ofstream(out + "/old.flv") << "converted earlier";
    Result done = Run("convert --format FLV --no-page --if-exists skip --out " + Quote(out) + " " + Quote(junk));
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.out.find("skipped " + junk + ": already done: "), std::string::npos) << done.out;

    // The input is named as its own output would be: nothing is done, and that is no success.
    fixtures::ClipSpec flv = fixtures::FlvClip();
    flv.name = "clip.flv";
    flv.seconds = 1.0;
    const std::string self = fixtures::MakeClip(out, flv);
    const std::string before = ReadFile(self);
    Result r = Run("convert --format FLV --no-page --if-exists skip --out . clip.flv", "cd " + Quote(out) + " && ");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("failed clip.flv: The output name ./clip.flv is the input file itself"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(self), before);
}

// The output folder gets every missing level; what stops it is said.
TEST_F(Cli, TheOutputFolderIsMadeWholeOrTheReasonSaid)
{
    const std::string clip = Clip("c.avi");
    Result deep = Run("convert --no-page --out " + Quote(dir.file("a/b/c")) + " " + Quote(clip));
    EXPECT_EQ(deep.status, 0) << deep.err;
    EXPECT_TRUE(fs::exists(dir.file("a/b/c/c.swf")));
    std::ofstream(dir.file("plain")) << "x";
    Result blocked = Run("convert --no-page --out " + Quote(dir.file("plain/x")) + " " + Quote(clip));
    EXPECT_EQ(blocked.status, 2);
    EXPECT_NE(blocked.err.find("cannot be created: Not a directory"), std::string::npos) << blocked.err;
}

// A folder among the inputs stands for its video files, by the windows' rule.
TEST_F(Cli, AFolderGivesItsFilesAndAnEmptyOneIsSaid)
{
    fs::create_directories(dir.file("in/sub"));
    fixtures::ClipSpec clipSpec = fixtures::AviClip();
    clipSpec.seconds = 1.0;
    clipSpec.name = "one.avi";
    fixtures::MakeClip(dir.file("in"), clipSpec);
    clipSpec.name = "two.avi";
    fixtures::MakeClip(dir.file("in/sub"), clipSpec);
    std::ofstream(dir.file("in/readme.txt")) << "x";
    fs::create_directory(dir.file("empty"));
    const std::string out = dir.file("O");
    Result r = Run("convert --no-page --out " + Quote(out) + " " + Quote(dir.file("in")) + " " + Quote(dir.file("empty")));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(dir.file("empty") + ": the folder holds no file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out + "/one.swf"));
    EXPECT_TRUE(fs::exists(out + "/two.swf"));
}

// An empty naming rule gives visible names.
TEST_F(Cli, AnEmptyNamingRuleNeverMakesHiddenFiles)
{
    const std::string a = Clip("a.avi");
    const std::string b = Clip("b.avi");
    const std::string out = dir.file("N");
    Result r = Run("convert --no-page --no-original-name --out " + Quote(out) + " " + Quote(a) + " " + Quote(b));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(out).size(), 2u);
    EXPECT_TRUE(fs::exists(out + "/output.swf"));
    EXPECT_TRUE(fs::exists(out + "/output_1.swf"));
}

}  // namespace
}  // namespace quorlane
