// Outputs reach their final names only by a move that never replaces anything; the temporary
// names they are written under; the naming rules that skipping existing outputs needs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using MoveFunction = MoveResult (*)(const std::string&, const std::string&, std::string&);

struct MoveWay {
    const char* name;
    MoveFunction move;
};

class NoReplaceMove : public ::testing::TestWithParam<MoveWay> {
protected:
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
        const std::string from = dir.file(std::string(".") + c.name + ".part");
        const std::string to = dir.file(std::string(c.name) + ".swf");
        WriteFile(from, "converted");
        if (c.occupy) c.occupy(to);
        const auto before = fs::symlink_status(to).type();
        std::string error;
        EXPECT_EQ(GetParam().move(from, to, error), c.expected) << error;
        if (c.expected == MoveResult::Moved) {
            EXPECT_EQ(ReadFile(to), "converted");
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_EQ(ReadFile(from), "converted");  // the copy is still there for the caller to decide
            EXPECT_EQ(fs::symlink_status(to).type(), before);
            if (before == fs::file_type::regular) {
                EXPECT_NE(ReadFile(to), "converted");
            }
        }
    }
    std::string error;
    EXPECT_EQ(GetParam().move(dir.file("missing"), dir.file("x.swf"), error), MoveResult::Failed);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.file("x.swf")));
}

// Many finished copies racing for one name: exactly one gets it, whole, and the rest hear so.
TEST_P(NoReplaceMove, CopiesRacingForOneNameGiveExactlyOneWinner)
{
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

INSTANTIATE_TEST_SUITE_P(Ways, NoReplaceMove,
                         ::testing::Values(MoveWay{"Rename", &MoveNoReplace}, MoveWay{"Link", &MoveNoReplaceByLink}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TempOutput, IsHiddenBesideTheOutputKeepsTheExtensionAndIsNeverShared)
{
    test::TempDir dir;
    const std::wstring folder = SystemToWide(dir.str());
    const mode_t mask = umask(022);
    struct Case {
        std::wstring finalName;
        std::string start, end;
    };
    const Case cases[] = {
        {L"clip.swf", ".clip.part-", ".swf"},
        {L"my clip.v2.flv", ".my clip.v2.part-", ".flv"},
        {L"noext", ".noext.part-", ""},
        {std::wstring(300, L'\u00e9') + L".swf", ".\xc3\xa9", ".swf"},  // cut to fit the name limit
    };
    std::set<std::string> names;
    for (const Case& c : cases) {
        for (int i = 0; i < 2; ++i) {
            std::string error;
            const std::string path = WideToSystem(CreateTempOutput(folder, c.finalName, error));
            ASSERT_FALSE(path.empty()) << error;
            const std::string name = fs::path(path).filename().string();
            EXPECT_EQ(fs::path(path).parent_path(), dir.path());
            EXPECT_EQ(name.rfind(c.start, 0), 0u) << name;
            EXPECT_EQ(name.substr(name.size() - c.end.size()), c.end) << name;
            EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX));
            EXPECT_EQ(SystemToWide(name).find(L'\uFFFD'), std::wstring::npos) << "cut inside a character";
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u) << "as any output under the umask";
            EXPECT_TRUE(names.insert(name).second) << name;
        }
    }
    umask(mask);
    std::string error;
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
    const Case cases[] = {
        {L"OriginalName.swf", OriginalNameToken, {"a/clip.mp4", "a/other.mp4", "b/clip2.mp4"}, ""},
        {L"web_OriginalName_x.flv", OriginalNameToken, {"a/clip.mp4", "b/clip.avi.mp4"}, ""},
        {L"web.swf", L"", {"a/clip.mp4"}, "needs the original name"},
        {L"OriginalName.swf", OriginalNameToken, {"a/clip.mp4", "x.mp4", "b/clip.mp4"},
         "a/clip.mp4 and b/clip.mp4 both give clip.swf"},
        {L"OriginalName.swf", OriginalNameToken, {"a/clip.mp4", "a/clip.mkv"}, "a/clip.mp4 and a/clip.mkv both give clip.swf"},
        {L"OriginalName.swf", OriginalNameToken, {"a/clip.mp4", "a/clip.mp4"}, "both give clip.swf"},
    };
    for (const Case& c : cases) {
        const std::string problem = SkipNamingProblem(c.pattern, c.token, c.inputs);
        if (*c.problem == 0)
            EXPECT_EQ(problem, "") << WideToSystem(c.pattern);
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace quorlane::core
