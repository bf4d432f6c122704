// Where the program's files are and the user's desktop folder, for both front ends.
#pragma once

#include <string>

namespace quorlane::app {

// The folder of the running program, with a trailing "/".
std::wstring AppFolder();

// AppFolder() + "Data/" and AppFolder() + "Data/Tamsvale/", or the same below the given folder.
std::wstring DataFolder(const std::wstring& appFolder);
std::wstring PresetFolder(const std::wstring& appFolder);

// The user's desktop: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs), "$HOME" expanded; else $HOME/Desktop. No trailing "/".
std::wstring DesktopFolder();

// The output folder of a first start: the desktop folder + "/Quorlane/".
std::wstring DefaultOutputFolder();

}  // namespace quorlane::app
