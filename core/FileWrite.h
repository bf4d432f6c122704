// Whole-file reads and writes for the core's text files. A write goes to a temporary file in
// the target's folder that is renamed over the target, so a crash leaves the old file or the
// new one, never half of it.
#pragma once

#include <optional>
#include <string>

namespace quorlane::core {

std::optional<std::string> ReadWholeFile(const std::wstring& fileName);
bool WriteFileReplacing(const std::wstring& fileName, const std::string& bytes, std::string& error);
// Any directory entry (file, folder, link) by that name.
bool PathTaken(const std::wstring& fileName);

}  // namespace quorlane::core
