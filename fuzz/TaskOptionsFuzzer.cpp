// The task option-line parser and the record fields: the bytes are option lines; each line also
// sets the input or output record field of its name, and the records are then applied to a job.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FFmpeg.h"
#include "FuzzSupport.h"
#include "TaskOptions.h"

using namespace quorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Start();
    const std::string text(reinterpret_cast<const char*>(data), size);
    TInputOptions in;
    TOutputOptions out;
    std::string error;
    for (const TOptionLine& line : ParseOptionLines(text)) {
        (void)OptionStage(line.Name);
        if (!SetInputOptionField(in, line.Name, line.Value, error))
            (void)SetOutputOptionField(out, line.Name, line.Value, error);
    }
    (void)ParseHookRanges(text);
    (void)ParseHookRanges(out.HookRanges);

    // The files and presets stay out of reach; everything else reaches the job.
    in.FileName.clear();
    out.FileName.clear();
    out.AudioPreset.clear();
    out.VideoPreset.clear();
    out.SubtitlePreset.clear();
    in.ExtraOptions = fuzz::WithoutKeptOut(in.ExtraOptions);
    out.ExtraOptions = fuzz::WithoutKeptOut(out.ExtraOptions);
    const std::string lines = fuzz::WithoutKeptOut(text);

    TCustomFFmpeg job;
    job.Reset();
    try {
        ApplyInputOptions(job, in);
    } catch (const FFmpegException&) {
    }
    try {
        ApplyOutputOptions(job, out);
    } catch (const FFmpegException&) {
    }
    for (TOptionStage stage : {osGeneral, osPreset, osStream}) {
        try {
            ApplyOptionLines(job, lines, stage);
        } catch (const FFmpegException&) {
        }
    }
    return 0;
}
