// The preset files of a program folder the user may not write (an installed program): the editor's
// live and working files move to the user's data folder, the factory file stays installed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "AppPaths.h"
#include "MyUtils.h"
#include "PresetStore.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spit(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~EnvVar()
    {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

const std::string LiveText = "[Web]\r\nWidth=320\r\nHeight=240\r\n[Big]\r\nWidth=640\r\nHeight=480\r\n";
const std::string FactoryText = "[Web]\r\nWidth=320\r\nHeight=240\r\n";

// The folder the check answers "not writable" for; tests run as root too, where permission bits
// would not stop a write.
std::wstring readOnlyFolder;
bool AllButReadOnly(const std::wstring& folder) { return folder != readOnlyFolder; }

class ReadOnlyProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(program.path() / "Data/Tamsvale");
        installedDir = program.str() + "Data/Tamsvale/";
        Spit(installedDir + "SWFProfile.ini", LiveText);
        Spit(installedDir + "SWFProfileDefault.ini", FactoryText);
        readOnlyFolder = SystemToWide(installedDir);
        SetFolderWritableCheck(AllButReadOnly);
    }
    void TearDown() override { SetFolderWritableCheck(nullptr); }

    std::string UserDir() const { return data.str() + "Bremlock/Quorlane/Tamsvale/"; }
    std::wstring Path(const char* format, PresetFileKind kind) const
    {
        return PresetFilePath(SystemToWide(installedDir), format, kind);
    }

    test::TempDir program;
    test::TempDir data;
    EnvVar dataHome{"XDG_DATA_HOME", data.str()};
    std::string installedDir;
};

TEST_F(ReadOnlyProgram, LiveAndWorkingMoveToTheUserFactoryStays)
{
    const struct {
        PresetFileKind kind;
        std::string expected;  // relative to the user's folder, or "installed:" + name
        std::optional<std::string> content;  // what the file holds afterwards; nullopt: absent
    } cases[] = {
        {PresetFileKind::Live, "user:SWFProfile.ini", LiveText},
        {PresetFileKind::Working, "user:SWFTemProfile.ini", std::nullopt},
        {PresetFileKind::Default, "installed:SWFProfileDefault.ini", FactoryText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const bool user = c.expected.rfind("user:", 0) == 0;
        const std::string name = c.expected.substr(c.expected.find(':') + 1);
        const std::string expected = (user ? UserDir() : installedDir) + name;
        EXPECT_EQ(WideToSystem(Path("SWF", c.kind)), expected);
        if (c.content) EXPECT_EQ(Slurp(expected), *c.content);
        else EXPECT_FALSE(fs::exists(expected));
    }
}

TEST_F(ReadOnlyProgram, EditsStayWithTheUserAndAreNotSeededAgain)
{
    const std::wstring live = Path("SWF", PresetFileKind::Live);
    TPresetText mine;
    mine.Width = "800";
    WritePreset(live, "Mine", mine);
    ASSERT_TRUE(ErasePreset(live, "Big"));

    EXPECT_EQ(Path("SWF", PresetFileKind::Live), live);
    EXPECT_EQ(ListPresets(live), (std::vector<std::string>{"Web", "Mine"}));
    EXPECT_EQ(Slurp(installedDir + "SWFProfile.ini"), LiveText);
    EXPECT_EQ(std::distance(fs::directory_iterator(installedDir), fs::directory_iterator()), 2)
        << "nothing may be written beside the program";
}

TEST_F(ReadOnlyProgram, TheWorkingFileCanBeWrittenFirst)
{
    const std::wstring working = Path("SWF", PresetFileKind::Working);
    TPresetText mine;
    mine.Width = "800";
    WritePreset(working, "Mine", mine);
    EXPECT_EQ(ReadPreset(working, "Mine").Width, "800");
}

TEST_F(ReadOnlyProgram, WithoutAUserCopyTheInstalledFileIsUsed)
{
    const struct {
        const char* what;
        const char* format;
        std::string dataHome;
    } cases[] = {
        // The installed live file is missing: the program says its files are missing, as before.
        {"no installed FLV file", "FLV", data.str()},
        // The user's data folder cannot be made (a file stands in its way).
        {"data folder blocked", "SWF", data.str() + "blocker/inner"},
    };
    Spit(data.str() + "blocker", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnvVar home("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(WideToSystem(Path(c.format, PresetFileKind::Live)),
                  installedDir + c.format + "Profile.ini");
    }
    EXPECT_FALSE(fs::exists(UserDir() + "FLVProfile.ini"));
}

TEST_F(ReadOnlyProgram, AWritableProgramFolderKeepsItsOwnFiles)
{
    SetFolderWritableCheck(nullptr);  // the real check: a temporary folder of ours
    EXPECT_EQ(WideToSystem(Path("SWF", PresetFileKind::Live)), installedDir + "SWFProfile.ini");
    EXPECT_EQ(WideToSystem(Path("SWF", PresetFileKind::Working)), installedDir + "SWFTemProfile.ini");
    EXPECT_FALSE(fs::exists(data.path() / "Bremlock"));
}

TEST(UserPresetFolder, FollowsXdgDataHomeElseHome)
{
    const struct {
        std::optional<std::string> dataHome;
        std::string expected;
    } cases[] = {
        {"/srv/data", "/srv/data/Bremlock/Quorlane/Tamsvale/"},
        {"/srv/data/", "/srv/data/Bremlock/Quorlane/Tamsvale/"},
        {std::nullopt, "/home/u/.local/share/Bremlock/Quorlane/Tamsvale/"},
        {"", "/home/u/.local/share/Bremlock/Quorlane/Tamsvale/"},
        {"relative/data", "/home/u/.local/share/Bremlock/Quorlane/Tamsvale/"},
    };
    EnvVar home("HOME", "/home/u");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataHome.value_or("(unset)"));
        EnvVar data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(WideToSystem(UserPresetFolder()), c.expected);
    }
}

// The real check, run by an unprivileged user: when the tests run as root, a child process drops
// to "nobody", since root writes past permission bits.
TEST(FolderWritable, AnswersForTheEffectiveUser)
{
    test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir.path() / "ro");
    fs::create_directory(dir.path() / "rw");
    ASSERT_EQ(chmod((dir.path() / "ro").c_str(), 0555), 0);
    ASSERT_EQ(chmod((dir.path() / "rw").c_str(), 0777), 0);

    const struct {
        const char* name;
        bool writable;
    } cases[] = {{"ro", false}, {"rw", true}, {"missing", true}};

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        int wrong = 0;
        for (size_t i = 0; i < std::size(cases); ++i)
            if (FolderWritable(SystemToWide(dir.str() + cases[i].name)) != cases[i].writable) wrong |= 1 << i;
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop to an unprivileged user";
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((WEXITSTATUS(status) >> i) & 1, 0) << cases[i].name << " should be "
                                                      << (cases[i].writable ? "writable" : "read-only");
}

}  // namespace
}  // namespace quorlane::core
