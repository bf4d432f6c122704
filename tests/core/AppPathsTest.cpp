/*
 * Tests the folder helpers. Data and preset folders are derived from a given program folder, and
 * the program's own folder must hold core_test. The desktop is read from user-dirs.dirs under
 * XDG_CONFIG_HOME, falling back to HOME/Desktop or to the account's home. EnvVar sets a variable
 * for one test, and its destructor puts the old value back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "AppPaths.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
public:
    // The old value is saved before anything changes, and nullopt unsets the variable. Only the
    // pointer to the name is kept, so the name must outlive the object.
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

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppPaths, FoldersBesideTheProgram)
{
    // With or without a trailing slash, the program folder gives slash-ended folders.
    EXPECT_EQ(DataFolder(L"/opt/q/"), L"/opt/q/Data/");
    EXPECT_EQ(PresetFolder(L"/opt/q"), L"/opt/q/Data/Tamsvale/");
    std::wstring app = AppFolder();
    ASSERT_FALSE(app.empty());
    EXPECT_EQ(app.back(), L'/');
    EXPECT_TRUE(std::ifstream(WideToSystem(app) + "core_test").good()) << WideToSystem(app);
}

TEST(AppPaths, DesktopFollowsUserDirs)
{
    test::TempDir home;
    std::filesystem::create_directories(home.path() / "cfg");
    // These EnvVars are destroyed in reverse order at the test's end, restoring HOME last.
    EnvVar h("HOME", home.path().string());
    EnvVar c("XDG_CONFIG_HOME", (home.path() / "cfg").string());
    const std::string dirs = (home.path() / "cfg" / "user-dirs.dirs").string();

    const struct {
        const char* file;  // nullptr: no user-dirs.dirs
        std::string desktop;
    } cases[] = {
        {nullptr, home.str() + "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home.str() + "Schreibtisch"},
        {"# comment\r\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\r\nXDG_DESKTOP_DIR=\"/srv/desk/\"\r\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home.str() + "Desktop"},    // the home folder itself
        {"XDG_DESKTOP_DIR=relative\n", home.str() + "Desktop"},      // not a quoted path
        {"XDG_DESKTOP_DIR=\"$HOME/My Desk\"\n", home.str() + "My Desk"},
    };
    // The file is rewritten for each case. A path of just $HOME/ and an unquoted value both fall
    // back to HOME/Desktop, and a trailing slash is dropped.
    for (const auto& c : cases) {
        std::filesystem::remove(dirs);
        if (c.file) std::ofstream(dirs) << c.file;
        EXPECT_EQ(WideToSystem(DesktopFolder()), c.desktop) << (c.file ? c.file : "(none)");
    }
    std::filesystem::remove(dirs);
    // Once the file is gone, the default output folder is the desktop plus Quorlane/.
    EXPECT_EQ(WideToSystem(DefaultOutputFolder()), home.str() + "Desktop/Quorlane/");
}

TEST(AppPaths, DesktopWithoutHomeUsesTheAccount)
{
    EnvVar h("HOME", std::nullopt);
    EnvVar c("XDG_CONFIG_HOME", "/nonexistent-quorlane");
    std::string desktop = WideToSystem(DesktopFolder());
    // With HOME unset, the home folder comes from elsewhere and is never empty, so the result is
    // not a bare /Desktop. The 8 below is the length of "/Desktop".
    EXPECT_NE(desktop, "/Desktop");
    EXPECT_EQ(desktop.front(), '/');
    EXPECT_EQ(desktop.substr(desktop.size() - 8), "/Desktop");
}

}  // namespace
}  // namespace quorlane::core
