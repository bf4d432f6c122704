// The rows of the input list: one per file, each with the record the settings, trim and
// conversion run use. Toolkit-free; the windows and the command line show the same rows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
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
    // The file's identity: two names of one file (a link, "./a" and "a") are one row.
    dev_t Device = 0;
    ino_t Inode = 0;
};

// The maker's web address, written into every row's Comment.
inline constexpr const char* RowComment = "https://www.bremlock.example/";

// What the probe tells about one file, taken from a single opening.
struct ProbedFile {
    double PictureAspect = 1.0;
    int64_t DurationUs = -1;
    int64_t SizeBytes = -1;
};

// Opens the file once with the probe and reads duration, size and the first video stream's display
// aspect; false when the probe cannot read it.
bool ProbeInputFile(TCustomAVProbe& probe, const std::string& fileName, ProbedFile& result);

// One file stat-ed and probed away from the list (any thread, so a slow or stuck file blocks only
// its caller): the row it becomes, or why it cannot.
struct ProbedRow {
    enum Kind { Readable, Listed, Refused };
    Kind Outcome = Refused;
    InputRow Row;        // Readable: the row as Add would make it
    std::string Reason;  // Refused: the probe's or the system's reason
};

// `listed` answers whether a file of that identity is in the list already; such a file is not
// probed (Listed).
ProbedRow ProbeRow(const std::string& fileName, TCustomAVProbe& probe,
                   const std::function<bool(dev_t, ino_t)>& listed = nullptr);

// Width / height (sample aspect included) rounded to two decimals, halves to even; 1.0 when
// either side is unknown.
double DisplayAspect(int width, int height, double sampleAspect);

class InputRows {
public:
    struct AddResult {
        int Added = 0;
        std::vector<std::string> Refused;  // names the probe could not read, in order
        std::vector<std::string> Reasons;  // the probe's reason for each refused name
    };

    // Adds the files in order: a file already listed (same device and inode) is skipped
    // silently, a file the probe cannot read is refused, the others become rows. When the list
    // is not empty and nothing is selected afterwards, the last row is selected.
    AddResult Add(const std::vector<std::string>& fileNames, TCustomAVProbe& probe);
    // Appends a row ProbeRow made, unless its file is listed by then; false when skipped. The
    // selection is left as it is.
    bool AddProbed(InputRow row);
    bool Lists(dev_t device, ino_t inode) const;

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
    std::set<int> selected_;
    int deletedIndex_ = -1;
};

// The one message naming every refused file; empty when none was refused.
std::string RefusalMessage(const std::vector<std::string>& refused);

}  // namespace quorlane::core
