// Finished outputs only ever appear under their final names: a task writes into a hidden
// temporary file in the output folder and, when it has finished, the file is moved to its final
// name by a rename that never replaces an existing file. What happens when the final name is
// taken is the batch's choice: take the next "_k", treat the input as done elsewhere, or fail.
#pragma once

#include <functional>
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

// The system calls a move is made of, each answering 0 or -1 with errno; tests put in calls
// that fail as a file system without the no-replace rename or without hard links does.
struct MoveCalls {
    std::function<int(const char* from, const char* to)> RenameNoReplace;  // renameat2 RENAME_NOREPLACE
    std::function<int(const char* from, const char* to)> Link;
    std::function<int(const char* from, const char* to)> Rename;           // replaces the target
};
const MoveCalls& SystemMoveCalls();

// Moves from to to unless an entry named to exists (then Taken, nothing changed): renameat2
// with RENAME_NOREPLACE; where the file system refuses that flag, link and unlink; where it has
// no hard links either (many FUSE mounts, exFAT), the name is reserved by an exclusive create
// and the file renamed onto that reservation. Failed leaves from where it was.
MoveResult MoveNoReplace(const std::string& from, const std::string& to, std::string& error,
                         const MoveCalls& calls = SystemMoveCalls());
// The link-and-unlink way alone.
MoveResult MoveNoReplaceByLink(const std::string& from, const std::string& to, std::string& error,
                               const MoveCalls& calls = SystemMoveCalls());
// The reservation way alone.
MoveResult MoveNoReplaceByReservation(const std::string& from, const std::string& to, std::string& error,
                                      const MoveCalls& calls = SystemMoveCalls());

// A finished output that cannot get its final name is never thrown away: it gets the visible
// name of its temporary file ("clip.part-XXXXXX.flv" for ".clip.part-XXXXXX.flv") when that
// works, else it stays where it is. Answers where it is now.
std::wstring KeepFinishedOutput(const std::wstring& temp, const MoveCalls& calls = SystemMoveCalls());

// Makes the output folder with every missing level and checks that it takes files; the reason
// when it cannot be used, empty when it can.
std::string PrepareOutputFolder(const std::string& folder);

// Why folder + name cannot be created for its length (a name holds at most 255 bytes, or what
// the folder's file system allows; a path at most PATH_MAX), or empty.
std::string OutputNameLengthProblem(const std::wstring& folder, const std::wstring& name);

// What lies under an input's output path: nothing (Free), an earlier output (Done), or the
// input itself (IsInput: an output name may equal the input's, and such a file is never "done").
enum class ExistingState { Free, Done, IsInput };
ExistingState ExistingOutputState(const std::wstring& outputPath, const std::string& inputPath);

// The reason a row with this state is not converted under ExistingOutput::Skip / Fail.
std::string IsInputText(const std::wstring& outputPath);

// Why the inputs cannot run with Skip, or empty when they can: an output name must tell which
// input it belongs to, so the naming rule must hold the original name and no two inputs may
// give the same name.
std::string SkipNamingProblem(const std::wstring& pattern, const std::wstring& token,
                              const std::vector<std::string>& inputs);

}  // namespace quorlane::core
