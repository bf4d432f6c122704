// Outputs reach their final names only by a move that never replaces anything; the temporary
// names they are written under; the naming rules that skipping existing outputs needs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "MyUtils.h"
#include "OutputNaming.h"
#include "OutputPlacement.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using MoveFunction = MoveResult (*)(const std::string&, const std::string&, std::string&, const MoveCalls&);

// Pairs one of the no-replace moves with a display name and the real system calls, so each TEST_P
// below runs once for each way.
struct MoveWay {
    const char* name;
    MoveFunction way;
    MoveResult move(const std::string& from, const std::string& to, std::string& error) const
    {
        return way(from, to, error, SystemMoveCalls());
    }
};

class NoReplaceMove : public ::testing::TestWithParam<MoveWay> {
protected:
    // A fresh temporary folder for each test, shared by its cases, which use distinct names.
    test::TempDir dir;
};

// What is in the way of the final name, and what the move must do about it.
TEST_P(NoReplaceMove, MovesOnlyOntoAFreeNameAndLeavesWhateverHoldsItUntouched)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& target)> occupy;  // null: the name is free
        MoveResult expected;
    };
    const Case cases[] = {
        {"free name", nullptr, MoveResult::Moved},
        {"finished file", [](const std::string& t) { WriteFile(t, "earlier"); }, MoveResult::Taken},
        {"empty file", [](const std::string& t) { WriteFile(t, ""); }, MoveResult::Taken},
        {"folder", [](const std::string& t) { fs::create_directory(t); }, MoveResult::Taken},
        {"dangling link", [](const std::string& t) { fs::create_symlink("nowhere", t); }, MoveResult::Taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own hidden source and target, so cases in the one folder never meet.
        const std::string from = dir.file(std::string(".") + c.name + ".part");
        const std::string to = dir.file(std::string(c.name) + ".swf");
        WriteFile(from, "converted");
        if (c.occupy) c.occupy(to);
        // symlink_status does not follow links, so a dangling link reads as present and its type
        // can be compared after the move.
        const auto before = fs::symlink_status(to).type();
        std::string error;
        // The error text is printed only when the result differs.
        EXPECT_EQ(GetParam().move(from, to, error), c.expected) << error;
        if (c.expected == MoveResult::Moved) {
            EXPECT_EQ(ReadFile(to), "converted");
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_EQ(ReadFile(from), "converted");  // the copy is still there for the caller to decide
            // A refused move leaves the occupant's type as it was, and for a file its contents are
            // not the converted text.
            EXPECT_EQ(fs::symlink_status(to).type(), before);
            if (before == fs::file_type::regular) {
                EXPECT_NE(ReadFile(to), "converted");
            }
        }
    }
    std::string error;
    // A missing source fails with the system's reason and creates no target.
    EXPECT_EQ(GetParam().move(dir.file("missing"), dir.file("x.swf"), error), MoveResult::Failed);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.file("x.swf")));
}

// Many finished copies racing for one name: exactly one gets it, whole, and the rest hear so.
TEST_P(NoReplaceMove, CopiesRacingForOneNameGiveExactlyOneWinner)
{
    // Eight threads wait on one flag, so their moves start as close together as the scheduler
    // allows.
    constexpr int kCopies = 8;
    const std::string target = dir.file("clip.swf");
    for (int i = 0; i < kCopies; ++i) WriteFile(dir.file(".clip.part-" + std::to_string(i)), "copy " + std::to_string(i));
    std::vector<MoveResult> results(kCopies);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCopies; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            std::string error;
            results[i] = GetParam().move(dir.file(".clip.part-" + std::to_string(i)), target, error);
        });
    go = true;
    for (auto& t : threads) t.join();
    // Any result but Moved must be Taken, and at most one Moved is allowed. The target must hold
    // that winner's full text.
    int winner = -1;
    for (int i = 0; i < kCopies; ++i) {
        if (results[i] == MoveResult::Moved) {
            EXPECT_EQ(winner, -1) << "two copies moved: " << winner << " and " << i;
            winner = i;
        } else {
            EXPECT_EQ(results[i], MoveResult::Taken) << i;
        }
    }
    ASSERT_GE(winner, 0);
    EXPECT_EQ(ReadFile(target), "copy " + std::to_string(winner));
}

// The naming lambda gives each instance its way's name, such as
// Ways/NoReplaceMove.CopiesRacingForOneNameGiveExactlyOneWinner/Rename.
INSTANTIATE_TEST_SUITE_P(Ways, NoReplaceMove,
                         ::testing::Values(MoveWay{"Rename", &MoveNoReplace}, MoveWay{"Link", &MoveNoReplaceByLink},
                                           MoveWay{"Reservation", &MoveNoReplaceByReservation}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TempOutput, IsHiddenBesideTheOutputKeepsTheExtensionAndIsNeverShared)
{
    test::TempDir dir;
    const std::wstring folder = SystemToWide(dir.str());
    // A known umask of 022 makes the expected mode 0644; the old mask is put back once the cases
    // end.
    const mode_t mask = umask(022);
    struct Case {
        std::wstring finalName;
        std::string start, end;
    };
    // The cases show the form of the temporary name: a dot, the final name without its extension,
    // ".part-", a unique part, then the extension. 300 two-byte characters exceed NAME_MAX and are
    // cut to fit.
    const Case cases[] = {
        {L"clip.swf", ".clip.part-", ".swf"},
        {L"my clip.v2.flv", ".my clip.v2.part-", ".flv"},
        {L"noext", ".noext.part-", ""},
        {std::wstring(300, L'\u00e9') + L".swf", ".\xc3\xa9", ".swf"},  // cut to fit the name limit
    };
    std::set<std::string> names;
    for (const Case& c : cases) {
        // Two calls per final name must give two different files, each created empty.
        for (int i = 0; i < 2; ++i) {
            std::string error;
            const std::string path = WideToSystem(CreateTempOutput(folder, c.finalName, error));
            ASSERT_FALSE(path.empty()) << error;
            const std::string name = fs::path(path).filename().string();
            EXPECT_EQ(fs::path(path).parent_path(), dir.path());
            EXPECT_EQ(name.rfind(c.start, 0), 0u) << name;
            EXPECT_EQ(name.substr(name.size() - c.end.size()), c.end) << name;
            EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX));
            EXPECT_EQ(SystemToWide(name).find_first_of(L"\uFFFD\xDCC3\xDCA9"), std::wstring::npos)
                << "cut inside a character";
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u) << "as any output under the umask";
            EXPECT_TRUE(names.insert(name).second) << name;
        }
    }
    umask(mask);
    std::string error;
    // A folder that does not exist gives an empty path and the system's reason.
    EXPECT_EQ(CreateTempOutput(SystemToWide(dir.file("none")), L"a.swf", error), L"");
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(SkipNaming, OutputNamesMustTellTheirInputsApart)
{
    struct Case {
        const wchar_t* pattern;
        const wchar_t* token;
        std::vector<std::string> inputs;
        const char* problem;  // a part of the refusal, or "" when accepted
    };
    // A pattern without the token gives every input the same name, so skipping is refused. Two
    // paths that give one name are refused and both are named, while one path listed twice counts
    // as one input. "clip.avi.mp4" keeps "clip.avi", which differs from "clip".
    const Case cases[] = {
        {L"OriginalName.swf", OriginalNameToken, {"a/clip.mp4", "a/other.mp4", "b/clip2.mp4"}, ""},
        {L"web_OriginalName_x.flv", OriginalNameToken, {"a/clip.mp4", "b/clip.avi.mp4"}, ""},
        {L"web.swf", L"", {"a/clip.mp4"}, "needs the original name"},
        {L"OriginalName.swf", OriginalNameToken, {"a/clip.mp4", "x.mp4", "b/clip.mp4"},
         "a/clip.mp4 and b/clip.mp4 both give clip.swf"},
        {L"OriginalName.swf", OriginalNameToken, {"a/clip.mp4", "a/clip.mkv"}, "a/clip.mp4 and a/clip.mkv both give clip.swf"},
        {L"OriginalName.swf", OriginalNameToken, {"a/clip.mp4", "a/clip.mp4"}, ""},  // one path, one row
    };
    for (const Case& c : cases) {
        const std::string problem = SkipNamingProblem(c.pattern, c.token, c.inputs);
        // An empty expected problem means the pattern and inputs must be accepted.
        if (*c.problem == 0)
            EXPECT_EQ(problem, "") << WideToSystem(c.pattern);
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// Calls of a file system that knows neither the no-replace rename nor hard links (many FUSE
// mounts, exFAT drivers): the flag is refused and link answers "Operation not permitted".
MoveCalls WithoutRenameFlagOrLinks(std::function<int(const char*, const char*)> rename = nullptr)
{
    // Starts from the real calls and replaces two of them. Each replacement sets errno and returns
    // -1, as a failing system call does.
    MoveCalls calls = SystemMoveCalls();
    calls.RenameNoReplace = [](const char*, const char*) { return errno = EINVAL, -1; };
    calls.Link = [](const char*, const char*) { return errno = EPERM, -1; };
    if (rename) calls.Rename = std::move(rename);
    return calls;
}

TEST(MoveWithoutLinks, AFinishedFileStillGetsItsNameAndNeverReplacesOne)
{
    test::TempDir dir;
    const MoveCalls calls = WithoutRenameFlagOrLinks();
    WriteFile(dir.file(".a.part"), "converted");
    std::string error;
    // With neither the flag nor links, the move still reaches a free name and still refuses a
    // taken one, leaving both files as they were.
    ASSERT_EQ(MoveNoReplace(dir.file(".a.part"), dir.file("a.flv"), error, calls), MoveResult::Moved) << error;
    EXPECT_EQ(ReadFile(dir.file("a.flv")), "converted");
    EXPECT_FALSE(fs::exists(dir.file(".a.part")));

    WriteFile(dir.file(".b.part"), "second");
    EXPECT_EQ(MoveNoReplace(dir.file(".b.part"), dir.file("a.flv"), error, calls), MoveResult::Taken);
    EXPECT_EQ(ReadFile(dir.file("a.flv")), "converted");
    EXPECT_EQ(ReadFile(dir.file(".b.part")), "second");

    // A rename that fails as well leaves the file where it was and takes no name.
    const MoveCalls nothing = WithoutRenameFlagOrLinks([](const char*, const char*) { return errno = EACCES, -1; });
    EXPECT_EQ(MoveNoReplace(dir.file(".b.part"), dir.file("b.flv"), error, nothing), MoveResult::Failed);
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.file("b.flv"))) << "the reservation stays behind";
    EXPECT_EQ(ReadFile(dir.file(".b.part")), "second");

    // Kept under a visible name when the final one cannot be had; where it is when not even that.
    EXPECT_EQ(KeepFinishedOutput(SystemToWide(dir.file(".b.part")), calls), SystemToWide(dir.file("b.part")));
    EXPECT_EQ(ReadFile(dir.file("b.part")), "second");
    WriteFile(dir.file(".c.part"), "third");
    EXPECT_EQ(KeepFinishedOutput(SystemToWide(dir.file(".c.part")), nothing), SystemToWide(dir.file(".c.part")));
    EXPECT_EQ(ReadFile(dir.file(".c.part")), "third");
}

TEST(OutputFolder, EveryMissingLevelIsMadeAndARefusalSaysWhy)
{
    test::TempDir dir;
    // An empty result means the folder is ready. Every missing level is made, and a second call on
    // an existing folder also succeeds.
    EXPECT_EQ(PrepareOutputFolder(dir.file("a/b/c")), "");
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    EXPECT_EQ(PrepareOutputFolder(dir.file("a/b/c")), "");
    WriteFile(dir.file("file"), "x");
    struct Case {
        std::string folder;
        std::string reason;
    };
    // A file in the path, the path itself being a file, and an empty path each give their own
    // reason.
    const Case cases[] = {
        {dir.file("file/b"), "cannot be created: Not a directory"},
        {dir.file("file"), "is not a folder"},
        {"", "No output folder"},
    };
    for (const Case& c : cases) {
        const std::string problem = PrepareOutputFolder(c.folder);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.folder << ": " << problem;
    }
    // Skipped when running as root, whose writes ignore permission bits, so the refusals below
    // would not happen.
    if (geteuid() != 0) {
        fs::create_directory(dir.file("locked"));
        // Read and search only: the folder exists but cannot be written, and nothing can be
        // created below it.
        fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(PrepareOutputFolder(dir.file("locked")).find("cannot be written: Permission denied"), std::string::npos);
        EXPECT_NE(PrepareOutputFolder(dir.file("locked/x/y")).find("cannot be created: Permission denied"), std::string::npos);
    }
}

TEST(OutputName, ALengthTheFolderCannotTakeIsRefusedWithTheLimit)
{
    test::TempDir dir;
    const std::wstring folder = SystemToWide(dir.str());
    // 251 letters plus ".swf" make 255 bytes, which fits. One more letter makes 256, and the
    // refusal names both the length and the 255-byte limit.
    EXPECT_EQ(OutputNameLengthProblem(folder, std::wstring(251, L'a') + L".swf"), "");
    const std::string problem = OutputNameLengthProblem(folder, std::wstring(252, L'a') + L".swf");
    EXPECT_NE(problem.find("256 bytes"), std::string::npos) << problem;
    EXPECT_NE(problem.find("at most 255 bytes"), std::string::npos) << problem;
    // Bytes count, not characters: 128 two-byte characters are 256 bytes.
    EXPECT_NE(OutputNameLengthProblem(folder, std::wstring(126, L'\u00e9') + L".swf"), "");
}

TEST(ExistingOutput, TheInputItselfIsNeverAnEarlierOutput)
{
    test::TempDir dir;
    WriteFile(dir.file("clip.flv"), "input");
    WriteFile(dir.file("done.flv"), "output");
    fs::create_hard_link(dir.file("clip.flv"), dir.file("link.flv"));
    // The same file is recognised by its path, through a "./" component and through a hard link.
    // Another existing file counts as Done and an absent one as Free.
    EXPECT_EQ(ExistingOutputState(SystemToWide(dir.file("clip.flv")), dir.file("clip.flv")), ExistingState::IsInput);
    EXPECT_EQ(ExistingOutputState(SystemToWide(dir.str() + "./clip.flv"), dir.file("clip.flv")), ExistingState::IsInput);
    EXPECT_EQ(ExistingOutputState(SystemToWide(dir.file("link.flv")), dir.file("clip.flv")), ExistingState::IsInput);
    EXPECT_EQ(ExistingOutputState(SystemToWide(dir.file("done.flv")), dir.file("clip.flv")), ExistingState::Done);
    EXPECT_EQ(ExistingOutputState(SystemToWide(dir.file("new.flv")), dir.file("clip.flv")), ExistingState::Free);
}

}  // namespace
}  // namespace quorlane::core
