// quorlane-cli presets [--format SWF|FLV] [--dir DIR]: the live presets of a format in file
// order with their seven values.
#include <cstdio>

#include "AppPaths.h"
#include "CliCommands.h"
#include "IniFile.h"
#include "MyUtils.h"
#include "PresetStore.h"

namespace quorlane::cli {

// Reads the live preset file of one format and prints each preset's name and seven values, with a
// blank line between presets. Returns 1 when the file is missing or any value fails the number
// check, and 2 for a bad argument.
int RunPresets(const std::vector<std::string>& args)
{
    std::string format = "SWF";
    std::wstring folder = core::PresetFolder(core::AppFolder());
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format" && i + 1 < args.size()) {
            format = args[++i];
            // Upper-cased so that --format flv works; the error below still quotes the word as
            // typed.
            for (char& c : format)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (format != "SWF" && format != "FLV") {
                std::fprintf(stderr, "quorlane-cli presets: --format takes SWF or FLV, not '%s'\n", args[i].c_str());
                return 2;
            }
        } else if (args[i] == "--dir" && i + 1 < args.size()) {
            folder = SystemToWide(args[++i]);
        } else if (args[i] == "--" && i + 1 == args.size()) {
            // Only a -- that is the last word is accepted; one followed by more words is reported
            // as unexpected.
            break;  // takes no file, but ends its options like every command
        } else if (args[i] == "--help" || args[i] == "-h") {
            std::printf("Usage: quorlane-cli presets [--format SWF|FLV] [--dir PRESET_FOLDER]\n"
                        "The presets of the format in file order with their seven values; exit 1 when\n"
                        "the preset file is missing or a value that must be a number is not one.\n");
            return 0;
        } else {
            // --format or --dir given as the last word, with no value, also ends up here as an
            // unexpected argument.
            std::fprintf(stderr, "quorlane-cli presets: unexpected argument '%s'\n", args[i].c_str());
            return 2;
        }
    }
    const std::wstring file = core::PresetFilePath(folder, format, core::PresetFileKind::Live);
    if (!WideFileExists(file)) {
        std::fprintf(stderr, "%s\n(%s)\n", core::NoSupportingFilesText, WideToSystem(file).c_str());
        return 1;
    }
    int status = 0;
    bool first = true;
    core::IniFile ini;  // read once: a file of many presets lists in one pass
    ini.Load(file);
    for (const std::string& name : ini.Sections()) {
        const core::TPresetText t = core::ReadPreset(ini, name);
        std::printf("%s%s\n", first ? "" : "\n", name.c_str());
        first = false;
        const std::pair<const char*, const std::string*> values[] = {
            {core::KeyWidth, &t.Width},           {core::KeyHeight, &t.Height},
            {core::KeyVideoBitrate, &t.VideoBitrate}, {core::KeyFrameRate, &t.FrameRate},
            {core::KeyAudioBitrate, &t.AudioBitrate}, {core::KeySampleRate, &t.SampleRate},
            {core::KeyChannels, &t.Channels},
        };
        // The texts print as read, before the number check, so a bad value is still shown.
        for (const auto& [key, value] : values) std::printf("  %s: %s\n", key, value->c_str());
        try {
            core::PresetNumbers(name, t);
        } catch (const core::PresetError& e) {
            // stdout is flushed first so the error follows the lines of the preset it concerns.
            // The loop then goes on to the next preset.
            std::fflush(stdout);
            std::fprintf(stderr, "quorlane-cli presets: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}

}  // namespace quorlane::cli
