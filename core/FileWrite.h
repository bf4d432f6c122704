// Whole-file reads and writes for the core's text files. A write goes to a temporary file in
// the target's folder that is renamed over the target, so a crash leaves the old file or the
// new one, never half of it.
#pragma once

#include <optional>
#include <string>

#include "OutputPlacement.h"

namespace quorlane::core {

std::optional<std::string> ReadWholeFile(const std::wstring& fileName);
bool WriteFileReplacing(const std::wstring& fileName, const std::string& bytes, std::string& error);
// The same write for a file that must not replace anything: the finished file takes the name only
// if no entry has it (Moved), else nothing is left behind (Taken); Failed with error's text.
MoveResult WriteNewFile(const std::wstring& fileName, const std::string& bytes, std::string& error);
// Any directory entry (file, folder, link) by that name.
bool PathTaken(const std::wstring& fileName);

}  // namespace quorlane::core
