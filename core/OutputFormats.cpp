/*
 * Holds the output formats as a table built once, and answers lookups by name, the joined list of
 * names and each format's preset file paths. It also turns a format and a preset into a task's
 * options. MakeFormats fills a function-local static on the first call to OutputFormats, so the
 * pointers FindOutputFormat returns stay valid for the rest of the run. ApplyFormatOptions either
 * copies the preset's values directly (source size) or goes through the letterbox code. A quality
 * at or above zero then replaces the bit rate with a crf option line.
 */
#include "OutputFormats.h"

#include <algorithm>
#include <cwctype>

#include "IniFile.h"
#include "Letterbox.h"
#include "TaskOptions.h"

namespace quorlane::core {

namespace {

// The Flash formats: the seven values and their lists as they always were.
const PresetChoices FlashChoices{
    .VideoBitrates = {"100000", "200000", "300000", "400000", "500000", "600000", "760000", "800000", "1000000",
                      "1600000", "2000000", "2500000"},
    .FrameRates = {"1fps", "2fps", "3fps", "4fps", "5fps", "10fps", "12fps", "15fps", "20fps", "25fps", "30fps"},
    .AudioBitrates = {"16kbps", "32kbps", "48kbps", "64kbps", "80kbps", "96kbps", "112kbps", "128kbps", "160kbps",
                      "256kbps"},
    .SampleRates = {"11025HZ", "22050HZ", "44100HZ"},
    .Channels = {"Mono", "Stereo"},
};

// Today's web video: sizes up to 4K, the source's frame rate unless one is chosen.
const std::vector<std::string> WebVideoBitrates = {"500000",  "800000",  "1000000", "1500000", "2500000",
                                                   "4000000", "6000000", "8000000", "12000000", "20000000"};
const std::vector<std::string> WebFrameRates = {"source", "24fps", "25fps", "30fps", "50fps", "60fps"};

// MP4 and WebM share these defaults (1280x720, 2500000, 48000HZ, Stereo, quality rate control) and
// differ only in the quality and the sound's bit rate passed in.
TPresetText WebDefaults(const char* quality, const char* audioBitrate)
{
    TPresetText t;
    t.Width = "1280";
    t.Height = "720";
    t.VideoBitrate = "2500000";
    t.FrameRate = SourceValue;
    t.AudioBitrate = audioBitrate;
    t.SampleRate = "48000HZ";
    t.Channels = "Stereo";
    t.RateControl = QualityRateControl;
    t.Quality = quality;
    return t;
}

// The push order is the Format list's order, so SWF, pushed first, is the format chosen at start.
std::vector<OutputFormat> MakeFormats()
{
    std::vector<OutputFormat> formats;
    // Codecs of the design; the container stays the one the extension names.
    formats.push_back({.Name = "SWF", .Extension = L".swf", .Container = "swf", .VideoCodec = "flv",
                       .AudioCodec = "libmp3lame", .PresetFiles = "SWF", .PageKind = "SWF", .Presets = {},
                       .Choices = FlashChoices});
    // FLV differs from SWF only in its name, extension, container and file prefixes. Both use
    // FlashChoices and default-built preset rules.
    formats.push_back({.Name = "FLV", .Extension = L".flv", .Container = "flv", .VideoCodec = "flv",
                       .AudioCodec = "libmp3lame", .PresetFiles = "FLV", .PageKind = "FLV", .Presets = {},
                       .Choices = FlashChoices});
    // x264's CRF 0..51, 23 its own default; AAC-LC at 48 kHz.
    formats.push_back({.Name = "MP4", .Extension = L".mp4", .Container = "mp4", .VideoCodec = "libx264",
                       .AudioCodec = "aac", .PresetFiles = "MP4", .PageKind = "MP4",
                       .Presets = {.Defaults = WebDefaults("23", "128kbps"), .SourceSize = true, .RateChoice = true,
                                   .MaxQuality = 51},
                       .Choices = {.VideoBitrates = WebVideoBitrates,
                                   .FrameRates = WebFrameRates,
                                   .AudioBitrates = {"96kbps", "128kbps", "160kbps", "192kbps", "256kbps"},
                                   .SampleRates = {"44100HZ", "48000HZ"},
                                   .Channels = {"Mono", "Stereo"},
                                   .RateControls = {QualityRateControl, BitrateRateControl},
                                   .Qualities = {"18", "20", "21", "22", "23", "24", "25", "26", "28", "30"}}});
    // libvpx-vp9's CRF 0..63; Opus runs at 48 kHz only.
    formats.push_back({.Name = "WebM", .Extension = L".webm", .Container = "webm", .VideoCodec = "libvpx-vp9",
                       .AudioCodec = "libopus", .PresetFiles = "WebM", .PageKind = "WebM",
                       .Presets = {.Defaults = WebDefaults("32", "96kbps"), .SourceSize = true, .RateChoice = true,
                                   .MaxQuality = 63},
                       .Choices = {.VideoBitrates = WebVideoBitrates,
                                   .FrameRates = WebFrameRates,
                                   .AudioBitrates = {"64kbps", "96kbps", "128kbps", "160kbps"},
                                   .SampleRates = {"48000HZ"},
                                   .Channels = {"Mono", "Stereo"},
                                   .RateControls = {QualityRateControl, BitrateRateControl},
                                   .Qualities = {"24", "28", "30", "31", "32", "33", "34", "36", "40"}}});
    return formats;
}

// Compares wide character by wide character through towlower, so ".MP4" matches ".mp4". The size
// test comes first because the three-iterator std::equal would otherwise read past the end of a
// shorter b.
bool SameExtension(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

}  // namespace

const std::vector<OutputFormat>& OutputFormats()
{
    // A function-local static is built exactly once, even when the first calls race, and lives
    // until the program ends.
    static const std::vector<OutputFormat> formats = MakeFormats();
    return formats;
}

const OutputFormat* FindOutputFormat(const std::string& name)
{
    // Only the wanted name is trimmed; the table's names hold no blanks.
    const std::string wanted = TrimBlanks(name);
    for (const OutputFormat& format : OutputFormats())
        if (SameName(format.Name, wanted)) return &format;
    return nullptr;
}

std::string OutputFormatNames(const std::string& separator)
{
    std::string names;
    // The separator goes before every name but the first, so one name gives no separator at all.
    for (const OutputFormat& format : OutputFormats()) names += (names.empty() ? "" : separator) + format.Name;
    return names;
}

std::wstring FormatPresetFile(const std::wstring& presetFolder, const OutputFormat& format, PresetFileKind kind)
{
    return PresetFilePath(presetFolder, format.PresetFiles, kind);
}

void ApplyFormatOptions(const OutputFormat& format, const TPresetValues& preset, double pictureAspect,
                        const std::wstring& outputExt, TOutputOptions& options)
{
    // A different extension leaves options.Format as it was, so the muxer follows the output's own
    // extension: a ".mkv" output in the MP4 format keeps whatever Format held.
    if (SameExtension(outputExt, format.Extension)) options.Format = format.Container;
    options.VideoCodec = format.VideoCodec;
    options.AudioCodec = format.AudioCodec;
    options.SubtitleDisable = true;
    // This branch copies the same five values as ApplyPresetToOutput but leaves FrameSize and the
    // pads untouched.
    if (preset.SourceSize) {
        // The source's shown size and no bands: the engine keeps it, rounded to even.
        options.VideoBitrate = preset.VideoBitrate;
        if (!preset.FrameRate.empty()) options.FrameRate = preset.FrameRate;
        options.AudioBitrate = preset.AudioBitrate;
        options.AudioSampleRate = preset.SampleRate;
        options.AudioChannels = preset.Channels;
    } else {
        ApplyPresetToOutput(preset, ComputeLetterbox(preset.Width, preset.Height, pictureAspect), options);
    }
    // This runs after both branches because they have just set VideoBitrate, which -1 must
    // override. The crf line is appended after any options already there: quality 23 with
    // "preset=slow" gives "preset=slow\ncrf=23".
    if (preset.Quality >= 0) {
        options.VideoBitrate = -1;
        options.ExtraOptions += (options.ExtraOptions.empty() ? "" : "\n") + std::string("crf=") +
                                std::to_string(preset.Quality);
    }
}

}  // namespace quorlane::core
