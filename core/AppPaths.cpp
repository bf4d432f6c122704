/*
 * Works out the folders the program reads and writes: its own data and preset folders beneath the
 * program folder, a per-user preset folder under the XDG data home, and the user's desktop with an
 * output folder inside it. The home folder comes from HOME or, failing that, the password entry of
 * the real user id. The user preset and desktop paths are both built from it, with trailing
 * slashes trimmed. FolderWritable asks the system with effective ids unless a test has installed a
 * replacement, held in an atomic pointer.
 */
#include "AppPaths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "MyUtils.h"

namespace quorlane::core {

std::wstring AppFolder() { return ApplicationFolder(); }

std::wstring DataFolder(const std::wstring& appFolder) { return IncludeTrailingBackslashW(appFolder) + L"Data/"; }

std::wstring PresetFolder(const std::wstring& appFolder) { return DataFolder(appFolder) + L"Tamsvale/"; }

namespace {

// Unset and set-but-empty both give an empty string, so callers treat the two alike.
std::string EnvOrEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The value of XDG_DESKTOP_DIR in user-dirs.dirs: a shell assignment with a quoted path that
// is absolute or starts with "$HOME/". Empty when absent or of another form.
std::string DesktopFromUserDirs(const std::string& home)
{
    std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one, the same rule UserPresetFolder
    // applies to XDG_DATA_HOME.
    if (config.empty() || config[0] != '/') config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string result;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank character is '#' are skipped.
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        // A trailing CR from a CRLF file and trailing blanks are stripped before the quote check,
        // so a quoted value followed by spaces still matches.
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash takes the next character literally, so \" gives a quote; a backslash in
            // the last position is kept as it is.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        // Only "$HOME" alone or followed by "/" is expanded: "$HOME/Bureau" with home "/home/u"
        // becomes "/home/u/Bureau", while "$HOMEX" or a relative value is skipped.
        if (unescaped.compare(0, 5, "$HOME") == 0 && (unescaped.size() == 5 || unescaped[5] == '/'))
            unescaped = home + unescaped.substr(5);
        else if (unescaped.empty() || unescaped[0] != '/')
            continue;
        result = unescaped;  // the last assignment wins, as in the shell
    }
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// $HOME without trailing "/"; without HOME (a service, a stripped environment) the account's
// home folder.
std::string HomeFolder()
{
    // Trailing slashes are trimmed but a lone "/" is kept, which is why callers turn "/" into an
    // empty prefix before appending.
    std::string home = EnvOrEmpty("HOME");
    if (home.empty()) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        // If getpwuid_r fails or finds no entry, home stays empty and callers build paths from an
        // empty prefix, such as "/Desktop".
        std::vector<char> buf(16384);
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

// nullptr selects the real check; the atomic lets SetFolderWritableCheck and FolderWritable run on
// different threads.
std::atomic<FolderWritableCheck> writableCheck{nullptr};

}  // namespace

std::wstring UserPresetFolder()
{
    std::string data = EnvOrEmpty("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') {
        const std::string home = HomeFolder();
        // Home "/" becomes an empty prefix, giving "/.local/share" rather than "//.local/share".
        data = (home == "/" ? std::string() : home) + "/.local/share";
    }
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    return SystemToWide(data) + L"/Bremlock/Quorlane/Tamsvale/";
}

bool FolderWritable(const std::wstring& folder)
{
    if (FolderWritableCheck check = writableCheck.load()) return check(folder);
    // X_OK is asked along with W_OK because creating a file in a folder needs search permission
    // too.
    if (faccessat(AT_FDCWD, WideToSystem(folder).c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    // Only the denial errors count as not writable; any other failure, such as ENOENT for a folder
    // not made yet, returns true so the write is tried and reports its own error.
    return errno != EACCES && errno != EROFS && errno != EPERM;
}

void SetFolderWritableCheck(FolderWritableCheck check) { writableCheck.store(check); }

std::wstring DesktopFolder()
{
    const std::string home = HomeFolder();
    std::string desktop = DesktopFromUserDirs(home);
    // A desktop set to the home folder itself means "no desktop" to the user-dirs tools.
    if (desktop.empty() || desktop == home) desktop = (home == "/" ? std::string() : home) + "/Desktop";
    return SystemToWide(desktop);
}

std::wstring DefaultOutputFolder() { return IncludeTrailingBackslashW(DesktopFolder()) + L"Quorlane/"; }

}  // namespace quorlane::core
