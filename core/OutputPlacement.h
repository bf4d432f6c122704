// Finished outputs only ever appear under their final names: a task writes into a hidden
// temporary file in the output folder and, when it has finished, the file is moved to its final
// name by a rename that never replaces an existing file. What happens when the final name is
// taken is the batch's choice: take the next "_k", treat the input as done elsewhere, or fail.
#pragma once

#include <string>
#include <vector>

namespace quorlane::core {

enum class ExistingOutput {
    Number,  // the next free name of the "_1", "_2" ... series
    Skip,    // an existing output means the input is done; a late copy is discarded
    Fail,    // an existing output is an error
};

// "number", "skip", "fail"; false for anything else.
bool ParseExistingOutput(const std::string& text, ExistingOutput& mode);

// Creates an empty, hidden file in folder for a task whose output is to be finalName:
// ".BASE.part-XXXXXX.EXT", keeping the extension so the container still follows it. Returns
// its full path; empty with errno's text in error when the folder takes no file.
std::wstring CreateTempOutput(const std::wstring& folder, const std::wstring& finalName, std::string& error);

enum class MoveResult { Moved, Taken, Failed };

// Moves from to to unless an entry named to exists (then Taken, nothing changed): renameat2
// with RENAME_NOREPLACE, or link and unlink where the file system refuses that flag.
MoveResult MoveNoReplace(const std::string& from, const std::string& to, std::string& error);
// The link-and-unlink way alone.
MoveResult MoveNoReplaceByLink(const std::string& from, const std::string& to, std::string& error);

// Why the inputs cannot run with Skip, or empty when they can: an output name must tell which
// input it belongs to, so the naming rule must hold the original name and no two inputs may
// give the same name.
std::string SkipNamingProblem(const std::wstring& pattern, const std::wstring& token,
                              const std::vector<std::string>& inputs);

}  // namespace quorlane::core
