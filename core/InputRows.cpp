/*
 * Turns the names a user gives into rows of the input list, and keeps that list. ExpandInputNames
 * replaces folders by the files in them. CheckInputFile resolves each name with realpath and stat
 * without opening it, ProbeInputFile opens it once with the probe, and MakeInputRow builds the row
 * from both results. InputRows::Add runs these steps in one go; ProbeRow does the check and the
 * probe for a single file, so that a caller can append the result later with AddProbed. The list
 * holds rows_, a multiset of their resolved paths for duplicate checks, and a set of selected
 * positions that Add and RemoveSelected adjust.
 */
#include "InputRows.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "AVProbe.h"
#include "DisplayText.h"
#include "MyUtils.h"

namespace quorlane::core {

double DisplayAspect(int width, int height, double sampleAspect)
{
    if (width <= 0 || height <= 0) return 1.0;
    // A missing sample aspect counts as square pixels. With 720 by 576 and a sample aspect of
    // 16/15, the ratio is 1.3333; times 100 that is 133.33, nearbyint in the default rounding mode
    // gives 133, and the result is 1.33.
    const double sar = sampleAspect > 0 ? sampleAspect : 1.0;
    // Halves to even at two decimals, as the list has always rounded.
    return std::nearbyint(sar * width / height * 100.0) / 100.0;
}

bool ProbeInputFile(TCustomAVProbe& probe, const std::string& fileName, ProbedFile& result)
{
    // When the probe cannot open the file, result is left untouched and CloseFile is not called.
    if (!probe.LoadFile(SystemToWide(fileName))) return false;
    result = ProbedFile();
    result.DurationUs = probe.GetFileStreamInfo().Duration;
    result.SizeBytes = probe.GetFileSize();
    if (probe.FirstVideoStream() >= 0) {
        const TVideoStreamInfo video = probe.GetVideoStreamInfo(-1);
        // The probe gives the display aspect when the stream has a sample aspect, else 0.
        double sar = 0.0;
        // The sample aspect is the display aspect times height over width, so 1920 by 1080 at 16/9
        // gives 1.0. DisplayAspect then rebuilds the rounded display aspect, and with a sar of 0
        // it uses width over height.
        if (video.AspectRatio > 0 && video.Width > 0 && video.Height > 0)
            sar = video.AspectRatio * video.Height / video.Width;
        result.PictureAspect = DisplayAspect(video.Width, video.Height, sar);
    }
    probe.CloseFile();
    return true;
}

namespace {

// The design's video extensions first, then what else the libraries read as well.
const std::vector<std::string> Extensions = {
    "avi", "avm", "asf", "wmv", "avs", "flv", "mkv", "mov", "3gp", "mp4", "mpg",  "mpeg", "dat", "ogm",
    "vob", "rm",  "rmvb", "ts", "tp",  "ifo", "nsv", "m4v", "webm", "ogv", "mts", "m2ts", "3g2", "swf",
    "mp3", "wav", "m4a", "aac", "ogg", "oga", "flac", "wma",
};

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void ExpandFolder(const std::filesystem::path& folder, const std::string& shown, std::vector<std::string>& out,
                  std::vector<LeftOut>& leftOut)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code forms keep a folder that vanishes or cannot be read from throwing; an error
    // while iterating ends the listing with what was read so far.
    fs::directory_iterator it(folder, ec);
    if (ec) {
        leftOut.push_back({shown, "cannot read the folder: " + ec.message()});
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    // Entries are sorted by file name alone, so the result does not depend on the order the system
    // returns them.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& e : entries) {
        std::error_code typeError;
        // A link to a folder could lead back up; links to files are followed like the files.
        if (e.symlink_status(typeError).type() == fs::file_type::directory)
            ExpandFolder(e.path(), e.path().string(), out, leftOut);
        else if (!e.is_directory(typeError) && HasInputExtension(e.path().filename().string()))
            out.push_back(e.path().string());
    }
}

}  // namespace

const std::vector<std::string>& InputExtensions() { return Extensions; }

bool HasInputExtension(const std::string& fileName)
{
    // The extension is what follows the last dot, and only when that dot comes after the last
    // slash: "a.b/c" has none, "clip.MP4" gives mp4, and "clip." gives an empty one that matches
    // nothing.
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = LowerAscii(fileName.substr(dot + 1));
    return std::find(Extensions.begin(), Extensions.end(), ext) != Extensions.end();
}

std::string InputDialogFilter()
{
    std::string upper, lower;
    // Each extension is listed twice, upper case first; avi and mkv alone would give "Video Files
    // (*.AVI *.MKV *.avi *.mkv);;All Files (*)".
    for (const std::string& e : Extensions) {
        std::string u = e;
        for (char& c : u)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        upper += (upper.empty() ? "*." : " *.") + u;
        lower += " *." + e;
    }
    return "Video Files (" + upper + lower + ");;All Files (*)";
}

std::vector<std::string> ExpandInputNames(const std::vector<std::string>& names, std::vector<LeftOut>& leftOut)
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const std::string& name : names) {
        std::error_code ec;
        // Anything that is not a folder, a missing name included, passes through unchanged, so
        // CheckInputFile can later report why it fails.
        if (!fs::is_directory(fs::path(name), ec)) {
            out.push_back(name);
            continue;
        }
        const size_t before = out.size();
        const size_t refusedBefore = leftOut.size();
        ExpandFolder(fs::path(name), name, out, leftOut);
        // Only a folder that yielded no file and no left-out entry of its own gets this reason, so
        // one folder never gets two reasons.
        if (out.size() == before && leftOut.size() == refusedBefore)
            leftOut.push_back({name, "the folder holds no file with a video or sound extension"});
    }
    return out;
}

InputFileCheck CheckInputFile(const std::string& fileName)
{
    InputFileCheck check;
    // realpath resolves every link and relative part, so two names of one file give the same Path;
    // the buffer it allocates is freed once copied.
    char* resolved = ::realpath(fileName.c_str(), nullptr);
    if (!resolved) {
        check.Reason = fileName + ": " + std::strerror(errno);
        return check;
    }
    const std::string path = resolved;
    std::free(resolved);
    struct stat st {};
    // stat runs on the resolved path, and neither call opens the file.
    if (::stat(path.c_str(), &st) != 0) {
        check.Reason = fileName + ": " + std::strerror(errno);
        return check;
    }
    if (!S_ISREG(st.st_mode)) {
        // SpecialFileKind may give an empty text, which is then shown as an unknown kind.
        const std::string kind = S_ISDIR(st.st_mode) ? "a folder" : SpecialFileKind(path);
        check.Reason = fileName + ": not a regular file (" + (kind.empty() ? "of an unknown kind" : kind) + ")";
        return check;
    }
    check.Path = path;
    check.Size = static_cast<int64_t>(st.st_size);
    return check;
}

InputRow MakeInputRow(const std::string& fileName, const InputFileCheck& check, const ProbedFile* probed)
{
    InputRow row;
    row.Info.FileName = fileName;
    row.Info.Comment = RowComment;
    row.Path = check.Path;
    row.Probed = probed != nullptr;
    if (probed) {
        row.Info.PictureAspect = probed->PictureAspect;
        // The duration is truncated to whole seconds, so 90.9 s gives 90; an unknown or zero
        // duration gives 0.
        const int64_t seconds = probed->DurationUs > 0 ? probed->DurationUs / 1000000 : 0;
        row.TotalTime = DurationText(seconds);
        // The probe's size is preferred, and the stat size is used when the probe gives none. A
        // row without probe data keeps an empty TotalTime and an aspect of 1.0.
        row.FileSize = SizeText(probed->SizeBytes > 0 ? probed->SizeBytes : check.Size);
    } else {
        row.FileSize = SizeText(check.Size);
    }
    return row;
}

std::string WithoutFileName(const std::string& fileName, const std::string& message)
{
    std::vector<std::string> names = {fileName};
    std::error_code ec;
    // The name is tried as given and then in absolute form, since a message may use either.
    const std::string absolute = std::filesystem::absolute(fileName, ec).string();
    if (!ec) names.push_back(absolute);
    // A name matches only when the message starts with it, followed by ": " and at least one more
    // character: "a.mp4: Invalid data" gives "Invalid data".
    for (const std::string& name : names)
        if (!name.empty() && message.size() > name.size() + 2 && message.compare(0, name.size(), name) == 0 &&
            message.compare(name.size(), 2, ": ") == 0)
            return message.substr(name.size() + 2);
    return message;
}

std::string ListedAlreadyText(const std::string& rowName) { return "listed already as " + rowName; }

std::string LeftOutLine(const std::vector<LeftOut>& leftOut)
{
    std::string line;
    for (const LeftOut& l : leftOut) {
        // The search starts before the last character, so a trailing slash stays with the name:
        // "/m/clips/" shows as "clips/", and a name without a slash shows whole.
        const size_t slash = l.Name.find_last_of('/', l.Name.size() > 1 ? l.Name.size() - 2 : 0);
        line += (line.empty() ? "Left out: " : "; ") + (slash == std::string::npos ? l.Name : l.Name.substr(slash + 1)) +
                " (" + l.Reason + ")";
    }
    return line;
}

std::string InputRows::ListedAs(const std::string& path) const
{
    // The multiset settles the common case without scanning the rows, and an empty path is never
    // listed.
    if (path.empty() || !paths_.count(path)) return std::string();
    for (const InputRow& r : rows_)
        if (r.Path == path) return r.Info.FileName;
    return std::string();
}

bool InputRows::AddProbed(InputRow row)
{
    // Checked again because the list may have gained this path since the caller probed. A row with
    // an empty Path is never refused here.
    if (!ListedAs(row.Path).empty()) return false;
    paths_.insert(row.Path);
    rows_.push_back(std::move(row));
    return true;
}

ProbedRow ProbeRow(const std::string& fileName, TCustomAVProbe& probe,
                   const std::function<bool(const std::string& path)>& listed)
{
    ProbedRow result;
    const InputFileCheck check = CheckInputFile(fileName);
    if (check.Path.empty()) {
        result.Reason = check.Reason;
        return result;
    }
    // A listed path is reported before probing, so a duplicate is never opened.
    if (listed && listed(check.Path)) {
        result.Outcome = ProbedRow::Listed;
        result.Row.Path = check.Path;
        return result;
    }
    ProbedFile probed;
    if (!ProbeInputFile(probe, fileName, probed)) {
        result.Reason = probe.LastErrMsg();
        return result;
    }
    result.Row = MakeInputRow(fileName, check, &probed);
    result.Outcome = ProbedRow::Readable;
    return result;
}

InputRows::AddResult InputRows::Add(const std::vector<std::string>& fileNames, TCustomAVProbe& probe,
                                    const std::function<bool(const std::string&)>& doneAlready)
{
    AddResult result;
    for (const std::string& name : fileNames) {
        const InputFileCheck check = CheckInputFile(name);
        if (check.Path.empty()) {
            result.Refused.push_back(name);
            result.Reasons.push_back(check.Reason);
            continue;
        }
        // Each added row updates paths_ at once, so two names of one file in the same call give
        // one row and one duplicate.
        const std::string listed = ListedAs(check.Path);
        if (!listed.empty()) {
            result.Duplicates.push_back({name, ListedAlreadyText(listed)});
            continue;
        }
        // Such a row is added without opening the file; its size comes from stat, and it is marked
        // as not probed.
        if (doneAlready && doneAlready(name)) {
            AddProbed(MakeInputRow(name, check, nullptr));
            ++result.Added;
            continue;
        }
        ProbedFile probed;
        if (!ProbeInputFile(probe, name, probed)) {
            result.Refused.push_back(name);
            result.Reasons.push_back(probe.LastErrMsg());
            continue;
        }
        AddProbed(MakeInputRow(name, check, &probed));
        ++result.Added;
    }
    // A selection is set only when there is none, and then to the last row, whether or not this
    // call added anything.
    if (!rows_.empty() && selected_.empty()) selected_ = {Count() - 1};
    return result;
}

void InputRows::SetSelection(std::set<int> rows)
{
    // Positions outside the current rows are dropped without notice.
    std::erase_if(rows, [&](int r) { return r < 0 || r >= Count(); });
    selected_ = std::move(rows);
}

void InputRows::RemoveSelected()
{
    if (rows_.empty()) return;
    if (selected_.empty()) selected_ = {Count() - 1};
    // From the last row to the first, so each deletion leaves the lower positions in place.
    for (auto it = selected_.rbegin(); it != selected_.rend(); ++it) {
        // Erasing through the iterator removes one copy of the path, which matters because paths_
        // may hold the same path more than once.
        const auto path = paths_.find(rows_[*it].Path);
        if (path != paths_.end()) paths_.erase(path);
        rows_.erase(rows_.begin() + *it);
        // Going downward, the last assignment is the lowest deleted position.
        deletedIndex_ = *it;
    }
    selected_.clear();
    if (rows_.empty()) return;
    // Every row below the lowest deleted position remains, so that position is at most Count.
    // Below Count, it now holds the row that moved up; equal to Count, the deleted rows were at
    // the end.
    if (deletedIndex_ < Count())
        selected_ = {deletedIndex_};
    else if (deletedIndex_ == Count())
        selected_ = {Count() - 1};
}

void InputRows::RemoveAll()
{
    // deletedIndex_ changes only when there were rows to remove.
    if (!rows_.empty()) deletedIndex_ = 0;
    rows_.clear();
    paths_.clear();
    selected_.clear();
}

std::string RefusalMessage(const std::vector<std::string>& refused)
{
    if (refused.empty()) return std::string();
    // The text is a blank line, one refused name per line, another blank line, then the fixed
    // sentence.
    std::string text = "\n";
    for (const std::string& name : refused) text += "\n" + name;
    text += "\n\n";
    text += "We cannot read this file.This is not a valid file or its format is not currently supported.";
    return text;
}

}  // namespace quorlane::core
