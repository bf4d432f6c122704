// Where the program's files are and the user's desktop folder, for both front ends.
#pragma once

#include <string>

namespace quorlane::core {

// The folder of the running program, with a trailing "/".
std::wstring AppFolder();

// AppFolder() + "Data/" and AppFolder() + "Data/Tamsvale/", or the same below the given folder.
std::wstring DataFolder(const std::wstring& appFolder);
std::wstring PresetFolder(const std::wstring& appFolder);

// The user's own preset folder, used when the program's preset folder is not writable (an
// installed program): $XDG_DATA_HOME/Bremlock/Quorlane/Tamsvale/, where an unset or relative
// XDG_DATA_HOME means ~/.local/share. With a trailing "/".
std::wstring UserPresetFolder();

// Whether this process may create and replace files in the folder (effective ids, so a read-only
// mount counts too). A folder that does not exist counts as writable, so that writing there is
// tried and reports why it fails.
bool FolderWritable(const std::wstring& folder);

// Replaces FolderWritable's answer, for tests that run as root (where permission bits do not stop
// writes); nullptr puts the real check back.
using FolderWritableCheck = bool (*)(const std::wstring& folder);
void SetFolderWritableCheck(FolderWritableCheck check);

// The user's desktop: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs), "$HOME" expanded; else $HOME/Desktop. No trailing "/".
std::wstring DesktopFolder();

// The output folder of a first start: the desktop folder + "/Quorlane/".
std::wstring DefaultOutputFolder();

}  // namespace quorlane::core
