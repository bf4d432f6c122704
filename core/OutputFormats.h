// The output formats as data: one row per entry of the Format list. The windows, the command
// line, the preset editor, naming and the example pages take what they need from the row; adding
// a format is one row here and its data files (preset files, page template).
#pragma once

#include <string>
#include <vector>

#include "PresetStore.h"

namespace quorlane {
struct TOutputOptions;
}

namespace quorlane::core {

// What the preset editor offers for each value (the edits take any size).
struct PresetChoices {
    std::vector<std::string> VideoBitrates;
    std::vector<std::string> FrameRates;
    std::vector<std::string> AudioBitrates;
    std::vector<std::string> SampleRates;
    std::vector<std::string> Channels;
    std::vector<std::string> RateControls;  // empty: the format has no choice of rate control
    std::vector<std::string> Qualities;
};

struct OutputFormat {
    std::string Name;         // the Format list's text and --format's value: "SWF"
    std::wstring Extension;   // of its outputs: ".swf"
    std::string Container;    // the muxer the job is told to use
    std::string VideoCodec;   // encoder names
    std::string AudioCodec;
    std::string PresetFiles;  // the preset files' prefix: "SWF" gives SWFProfile.ini ...
    std::string PageKind;     // the example page's kind, by its format name (ExamplePage)
    PresetRules Presets;      // how its presets are read
    PresetChoices Choices;
};

// Every format in the Format list's order; the first is the one chosen at start.
const std::vector<OutputFormat>& OutputFormats();

// The format of that name, trimmed, in any case; null when there is none.
const OutputFormat* FindOutputFormat(const std::string& name);

// The names joined by `separator`: "SWF|FLV|MP4|WebM" for usage texts.
std::string OutputFormatNames(const std::string& separator);

// The format's preset file of that kind (PresetFilePath with its prefix).
std::wstring FormatPresetFile(const std::wstring& presetFolder, const OutputFormat& format, PresetFileKind kind);

// What a task is given to make a row's output in the format: its codecs, the container when the
// output has the format's own extension (another extension chooses its own), no subtitles, and the
// preset: a fixed frame with the letterbox's bands around the picture of `pictureAspect`, or the
// source's size; the frame rate when set; the bit rate, or the quality as the option line "crf=N";
// the sound's bit rate, sample rate and channels.
void ApplyFormatOptions(const OutputFormat& format, const TPresetValues& preset, double pictureAspect,
                        const std::wstring& outputExt, TOutputOptions& options);

}  // namespace quorlane::core
