#include "InputRows.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "AVProbe.h"
#include "DisplayText.h"
#include "MyUtils.h"

namespace quorlane::core {

double DisplayAspect(int width, int height, double sampleAspect)
{
    if (width <= 0 || height <= 0) return 1.0;
    const double sar = sampleAspect > 0 ? sampleAspect : 1.0;
    // Halves to even at two decimals, as the list has always rounded.
    return std::nearbyint(sar * width / height * 100.0) / 100.0;
}

bool ProbeInputFile(TCustomAVProbe& probe, const std::string& fileName, ProbedFile& result)
{
    if (!probe.LoadFile(SystemToWide(fileName))) return false;
    result = ProbedFile();
    result.DurationUs = probe.GetFileStreamInfo().Duration;
    result.SizeBytes = probe.GetFileSize();
    if (probe.FirstVideoStream() >= 0) {
        const TVideoStreamInfo video = probe.GetVideoStreamInfo(-1);
        // The probe gives the display aspect when the stream has a sample aspect, else 0.
        double sar = 0.0;
        if (video.AspectRatio > 0 && video.Width > 0 && video.Height > 0)
            sar = video.AspectRatio * video.Height / video.Width;
        result.PictureAspect = DisplayAspect(video.Width, video.Height, sar);
    }
    probe.CloseFile();
    return true;
}

ProbedRow ProbeRow(const std::string& fileName, TCustomAVProbe& probe, const std::function<bool(dev_t, ino_t)>& listed)
{
    ProbedRow result;
    struct stat st {};
    if (stat(fileName.c_str(), &st) != 0) {
        result.Reason = fileName + ": " + std::strerror(errno);
        return result;
    }
    if (listed && listed(st.st_dev, st.st_ino)) {
        result.Outcome = ProbedRow::Listed;
        return result;
    }
    ProbedFile probed;
    if (!ProbeInputFile(probe, fileName, probed)) {
        result.Reason = probe.LastErrMsg();
        return result;
    }
    InputRow& row = result.Row;
    row.Info.FileName = fileName;
    row.Info.PictureAspect = probed.PictureAspect;
    row.Info.Comment = RowComment;
    const int64_t seconds = probed.DurationUs > 0 ? probed.DurationUs / 1000000 : 0;
    row.TotalTime = DurationText(seconds);
    row.FileSize = SizeText(probed.SizeBytes > 0 ? probed.SizeBytes : static_cast<int64_t>(st.st_size));
    row.Device = st.st_dev;
    row.Inode = st.st_ino;
    result.Outcome = ProbedRow::Readable;
    return result;
}

bool InputRows::Lists(dev_t device, ino_t inode) const
{
    return std::any_of(rows_.begin(), rows_.end(),
                       [&](const InputRow& r) { return r.Device == device && r.Inode == inode; });
}

bool InputRows::AddProbed(InputRow row)
{
    if (Lists(row.Device, row.Inode)) return false;
    rows_.push_back(std::move(row));
    return true;
}

InputRows::AddResult InputRows::Add(const std::vector<std::string>& fileNames, TCustomAVProbe& probe)
{
    AddResult result;
    const auto listed = [this](dev_t device, ino_t inode) { return Lists(device, inode); };
    for (const std::string& name : fileNames) {
        ProbedRow probed = ProbeRow(name, probe, listed);
        if (probed.Outcome == ProbedRow::Refused) {
            result.Refused.push_back(name);
            result.Reasons.push_back(probed.Reason);
        } else if (probed.Outcome == ProbedRow::Readable && AddProbed(std::move(probed.Row))) {
            ++result.Added;
        }
    }
    if (!rows_.empty() && selected_.empty()) selected_ = {Count() - 1};
    return result;
}

void InputRows::SetSelection(std::set<int> rows)
{
    std::erase_if(rows, [&](int r) { return r < 0 || r >= Count(); });
    selected_ = std::move(rows);
}

void InputRows::RemoveSelected()
{
    if (rows_.empty()) return;
    if (selected_.empty()) selected_ = {Count() - 1};
    // From the last row to the first, so each deletion leaves the lower positions in place.
    for (auto it = selected_.rbegin(); it != selected_.rend(); ++it) {
        rows_.erase(rows_.begin() + *it);
        deletedIndex_ = *it;
    }
    selected_.clear();
    if (rows_.empty()) return;
    if (deletedIndex_ < Count())
        selected_ = {deletedIndex_};
    else if (deletedIndex_ == Count())
        selected_ = {Count() - 1};
}

void InputRows::RemoveAll()
{
    if (!rows_.empty()) deletedIndex_ = 0;
    rows_.clear();
    selected_.clear();
}

std::string RefusalMessage(const std::vector<std::string>& refused)
{
    if (refused.empty()) return std::string();
    std::string text = "\n";
    for (const std::string& name : refused) text += "\n" + name;
    text += "\n\n";
    text += "We cannot read this file.This is not a valid file or its format is not currently supported.";
    return text;
}

}  // namespace quorlane::core
