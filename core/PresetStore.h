// The preset files of each output format and the rules that turn their values into numbers.
// A preset is one section of an INI file; its seven values are text.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quorlane::core {

// A preset that cannot be used or stored; the text names the preset and, when it is about
// one value, the key.
class PresetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PresetFileKind { Live, Working, Default };

// Shown when the live preset file of the chosen format is missing; the program cannot go on.
inline constexpr const char* NoSupportingFilesText =
    "No supporting files found. Please reinstall the program or download again and then install.";

// Key names, in the order they are written.
inline constexpr const char* KeyWidth = "Width";
inline constexpr const char* KeyHeight = "Height";
inline constexpr const char* KeyVideoBitrate = "Video Bitrate";
inline constexpr const char* KeyFrameRate = "Frame Rate";
inline constexpr const char* KeyAudioBitrate = "Audio Bitrate";
inline constexpr const char* KeySampleRate = "Sample Rate";
inline constexpr const char* KeyChannels = "Channels";

// The seven values as they stand in the file; the initial values are what a missing key reads.
struct TPresetText {
    std::string Width = "320";
    std::string Height = "240";
    std::string VideoBitrate = "400000";
    std::string FrameRate = "25fps";
    std::string AudioBitrate = "64kbps";
    std::string SampleRate = "22050HZ";
    std::string Channels = "Mono";
};

// The values a conversion uses.
struct TPresetValues {
    int Width = 0;
    int Height = 0;
    int VideoBitrate = 0;    // bit/s
    std::string FrameRate;   // the text before "fps"; empty: no frame rate is set
    int AudioBitrate = 0;    // bit/s (the "kbps" number times 1000)
    int SampleRate = 0;      // Hz
    int Channels = 1;
};

// presetFolder + format + "Profile.ini" / "TemProfile.ini" / "ProfileDefault.ini";
// format is trimmed ("SWF" or "FLV"). When presetFolder is not writable (an installed program),
// the live and working files are those of UserPresetFolder() instead: the live one is first
// copied there from presetFolder when the user has none yet. The factory file is always
// presetFolder's. When that copy cannot be made, the installed live file is used as it is.
std::wstring PresetFilePath(const std::wstring& presetFolder, const std::string& format,
                            PresetFileKind kind);

// Section names of the file in file order; empty when the file cannot be read.
std::vector<std::string> ListPresets(const std::wstring& file);

// The key's value, or defaultValue when the file, the section or the key is missing.
std::string ReadPresetValue(const std::wstring& file, const std::string& preset,
                            const std::string& key, const std::string& defaultValue);

class IniFile;

// All seven values, each with its default when missing.
TPresetText ReadPreset(const std::wstring& file, const std::string& preset);
// The same from a file read once (listing every preset of a file reads it once, not per preset).
TPresetText ReadPreset(const IniFile& ini, const std::string& preset);

// Why a name cannot be a section name (empty, "[", "]", "=", a line break, blanks around
// it), or an empty text when it can.
std::string PresetNameProblem(const std::string& preset);

// Writes the seven keys into the preset's section (appended at the end when new). Throws
// PresetError when the name is refused or the file cannot be written; the file is then
// unchanged.
void WritePreset(const std::wstring& file, const std::string& preset, const TPresetText& values);

// Removes the preset with its keys; false when it was not there. Throws PresetError when the
// file cannot be written.
bool ErasePreset(const std::wstring& file, const std::string& preset);

// Replaces target with a copy of source (through a temporary file); false when it failed.
bool CopyPresetFile(const std::wstring& source, const std::wstring& target);

// An editor's own working copy holding `bytes`: a new file named after the working file of its
// format (SWFTemProfile.ini gives SWFTemProfile-XXXXXX.ini), so that editors of one format in
// two program instances never share one. Empty with the reason in error when it cannot be made.
std::wstring CreateWorkingCopy(const std::wstring& workingFile, const std::string& bytes, std::string& error);

// What SavePresets did beyond copying.
struct PresetSaveReport {
    bool Merged = false;              // the live file had changed since the editor opened
    std::vector<std::string> Kept;    // changed here and there: this editor's version was saved
    std::vector<std::string> Spared;  // deleted here but changed there: not deleted
};

// Saves an editor's working copy as the live presets. `base` is the live file as the editor
// read it when it opened. When the live file still holds it, the working copy replaces it.
// Otherwise only the editor's own changes are carried into the live file as it is now: presets
// it added or changed are written, presets it deleted are erased unless changed meanwhile, and
// presets it did not load stay. Throws PresetError when a file cannot be read or written.
PresetSaveReport SavePresets(const std::wstring& working, const std::wstring& live, const std::string& base);

// The numeric rules. "Width", "Height", "Video Bitrate": the whole text as a decimal integer.
// "Frame Rate": the text before the first "fps", kept as text ("" without "fps").
// "Audio Bitrate": the number before the first "kbps" times 1000. "Sample Rate": the number
// before the first "HZ". "Channels": 2 when the trimmed text is exactly "Stereo", else 1.
// Unit words match case exactly. Throws PresetError naming the preset and the key when a
// number is not one ("abc", "12.5", empty).
TPresetValues PresetNumbers(const std::string& preset, const TPresetText& text);

// ReadPreset + PresetNumbers.
TPresetValues LoadPresetValues(const std::wstring& file, const std::string& preset);

// The file's own spelling of preset (names compare without case). False when the file has
// no such preset; error then says so and lists the names it has.
bool FindPreset(const std::wstring& file, const std::string& preset, std::string& found,
                std::string& error);

}  // namespace quorlane::core
