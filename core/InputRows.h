// The rows of the input list: one per file, each with the record the settings, trim and
// conversion run use. Toolkit-free; the windows and the command line show the same rows.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorlane {
class TCustomAVProbe;
}

namespace quorlane::core {

// The record behind each row.
struct rInputStreamInfo {
    std::string FileName;        // the full input path
    int64_t TrimStartMs = 0;     // start of the trimmed part
    int TrimDurationMs = 0;      // length of the trimmed part, 0 = whole file
    std::string Comment;         // written as the output's "comment" metadata
    double PictureAspect = 1.0;  // display width / height of the first video stream, 1.0 without video
};

struct InputRow {
    rInputStreamInfo Info;
    std::string TotalTime;  // duration text
    std::string FileSize;   // size text
    std::string Progress;   // empty at add; percentage or "100%" after runs
    // The path with every link of its folders and of the file itself resolved: two names of one
    // path ("./a" and "a", a link to it) are one row; two hard links are two files.
    std::string Path;
    // False for a row added without opening the file (its output exists already); the run
    // probes it when it does convert it.
    bool Probed = true;
};

// The maker's web address, written into every row's Comment.
inline constexpr const char* RowComment = "https://www.bremlock.example/";

// The extensions, lower case without the dot, of the files a folder contributes and the open
// dialog shows as video files: one list for every front end.
const std::vector<std::string>& InputExtensions();
bool HasInputExtension(const std::string& fileName);  // any case
// The open dialog's filter: "Video Files (*.AVI ... *.avi ...);;All Files (*)".
std::string InputDialogFilter();

// An input that was named but does not become a row, and why.
struct LeftOut {
    std::string Name;
    std::string Reason;
};

// Names as the user gave them, folders replaced by the files in them with an input extension
// (all levels, in name order; links to folders are not followed, so nothing loops). A folder
// that cannot be read or holds no such file is left out with its reason.
std::vector<std::string> ExpandInputNames(const std::vector<std::string>& names, std::vector<LeftOut>& leftOut);

// What a file is before it is opened: its resolved path and size, or why it cannot be an input
// ("<name>: <reason>"). Opens nothing, so a FIFO or a device never blocks it; safe on any thread.
struct InputFileCheck {
    std::string Path;    // empty when refused
    std::string Reason;  // empty when accepted
    int64_t Size = -1;
};
InputFileCheck CheckInputFile(const std::string& fileName);

// What the probe tells about one file, taken from a single opening.
struct ProbedFile {
    double PictureAspect = 1.0;
    int64_t DurationUs = -1;
    int64_t SizeBytes = -1;
};

// Opens the file once with the probe and reads duration, size and the first video stream's display
// aspect; false when the probe cannot read it.
bool ProbeInputFile(TCustomAVProbe& probe, const std::string& fileName, ProbedFile& result);

// One file checked and probed away from the list (any thread, so a slow or stuck file blocks only
// its caller): the row it becomes, or why it cannot.
struct ProbedRow {
    enum Kind { Readable, Listed, Refused };
    Kind Outcome = Refused;
    InputRow Row;        // Readable: the row as Add would make it; Listed: Row.Path is the path
    std::string Reason;  // Refused: why ("<name>: ..."), from the file system or the probe
};

// `listed` answers whether a resolved path is in the list already; such a file is not probed
// (Listed). Neither is a file that is no regular one (Refused, as CheckInputFile says).
ProbedRow ProbeRow(const std::string& fileName, TCustomAVProbe& probe,
                   const std::function<bool(const std::string& path)>& listed = nullptr);

// Width / height (sample aspect included) rounded to two decimals, halves to even; 1.0 when
// either side is unknown.
double DisplayAspect(int width, int height, double sampleAspect);

// A row for a probed file; probed == nullptr makes a row that is not probed yet (sizes from
// the file system).
InputRow MakeInputRow(const std::string& fileName, const InputFileCheck& check, const ProbedFile* probed);

// The message when a message about a file begins with the file's name (as the engine's and the
// probe's do), without that name; the message as it is otherwise.
std::string WithoutFileName(const std::string& fileName, const std::string& message);

class InputRows {
public:
    struct AddResult {
        int Added = 0;
        std::vector<std::string> Refused;  // names that cannot be read, in order
        std::vector<std::string> Reasons;  // the reason for each refused name ("<name>: ...")
        std::vector<LeftOut> Duplicates;   // names of a path listed already; Reason names the row
    };

    // Adds the files in order: a name whose resolved path is listed already is left out (in
    // Duplicates), a file that is not a regular one or that the probe cannot read is refused,
    // the others become rows. A name for which doneAlready answers true becomes a row without
    // being opened. When the list is not empty and nothing is selected afterwards, the last row
    // is selected.
    AddResult Add(const std::vector<std::string>& fileNames, TCustomAVProbe& probe,
                  const std::function<bool(const std::string& fileName)>& doneAlready = nullptr);

    // For callers that probe elsewhere (ProbeRow): the row's name when path is listed already
    // (empty otherwise), and appending a row unless its path is listed by then (false when
    // left out). The selection is left as it is.
    std::string ListedAs(const std::string& path) const;
    bool AddProbed(InputRow row);

    // Deletes the selected rows (the last row when none is selected) and selects the row that
    // moved into the lowest deleted position, or the new last row.
    void RemoveSelected();
    void RemoveAll();

    int Count() const { return static_cast<int>(rows_.size()); }
    bool Empty() const { return rows_.empty(); }
    InputRow& operator[](int i) { return rows_.at(i); }
    const InputRow& operator[](int i) const { return rows_.at(i); }
    const std::vector<InputRow>& Rows() const { return rows_; }

    const std::set<int>& Selection() const { return selected_; }
    void SetSelection(std::set<int> rows);
    void Select(int row) { SetSelection({row}); }
    // Position of the row deleted last (the lowest of the last removal); -1 before any.
    int DeletedIndex() const { return deletedIndex_; }

private:
    std::vector<InputRow> rows_;
    std::unordered_multiset<std::string> paths_;  // the rows' resolved paths
    std::set<int> selected_;
    int deletedIndex_ = -1;
};

// The one message naming every refused file; empty when none was refused.
std::string RefusalMessage(const std::vector<std::string>& refused);

// "listed already as <row's name>": the reason of a duplicate.
std::string ListedAlreadyText(const std::string& rowName);

// One line for a status bar: "Left out: a.mp4 (reason); b.avi (reason)", file names without
// their folders.
std::string LeftOutLine(const std::vector<LeftOut>& leftOut);

}  // namespace quorlane::core
