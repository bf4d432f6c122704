// quorlane-cli presets [--format FORMAT] [--dir DIR]: the live presets of a format in file order
// with their values.
#include <cstdio>

#include "AppPaths.h"
#include "CliCommands.h"
#include "IniFile.h"
#include "MyUtils.h"
#include "OutputFormats.h"
#include "PresetStore.h"

namespace quorlane::cli {

int RunPresets(const std::vector<std::string>& args)
{
    const core::OutputFormat* format = &core::OutputFormats().front();
    std::wstring folder = core::PresetFolder(core::AppFolder());
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format" && i + 1 < args.size()) {
            format = core::FindOutputFormat(args[++i]);
            if (!format) {
                std::fprintf(stderr, "quorlane-cli presets: --format takes %s, not '%s'\n",
                             core::OutputFormatNames(", ").c_str(), args[i].c_str());
                return 2;
            }
        } else if (args[i] == "--dir" && i + 1 < args.size()) {
            folder = SystemToWide(args[++i]);
        } else if (args[i] == "--" && i + 1 == args.size()) {
            break;  // takes no file, but ends its options like every command
        } else if (args[i] == "--help" || args[i] == "-h") {
            std::printf("Usage: quorlane-cli presets [--format %s] [--dir PRESET_FOLDER]\n"
                        "The presets of the format (any case; default %s) in file order with their values;\n"
                        "exit 1 when the preset file is missing or a value cannot be used.\n",
                        core::OutputFormatNames("|").c_str(), core::OutputFormats().front().Name.c_str());
            return 0;
        } else {
            std::fprintf(stderr, "quorlane-cli presets: unexpected argument '%s'\n", args[i].c_str());
            return 2;
        }
    }
    const std::wstring file = core::FormatPresetFile(folder, *format, core::PresetFileKind::Live);
    if (!WideFileExists(file)) {
        std::fprintf(stderr, "%s\n(%s)\n", core::NoSupportingFilesText, WideToSystem(file).c_str());
        return 1;
    }
    const core::PresetRules& rules = format->Presets;
    int status = 0;
    bool first = true;
    core::IniFile ini;  // read once: a file of many presets lists in one pass
    ini.Load(file);
    for (const std::string& name : ini.Sections()) {
        const core::TPresetText t = core::ReadPreset(ini, name, rules);
        std::printf("%s%s\n", first ? "" : "\n", name.c_str());
        first = false;
        const std::pair<const char*, const std::string*> values[] = {
            {core::KeyWidth, &t.Width},           {core::KeyHeight, &t.Height},
            {core::KeyVideoBitrate, &t.VideoBitrate}, {core::KeyFrameRate, &t.FrameRate},
            {core::KeyAudioBitrate, &t.AudioBitrate}, {core::KeySampleRate, &t.SampleRate},
            {core::KeyChannels, &t.Channels},     {core::KeyRateControl, &t.RateControl},
            {core::KeyQuality, &t.Quality},
        };
        // The two rate-control keys belong to the formats that choose it.
        const size_t shown = rules.RateChoice ? std::size(values) : 7;
        for (size_t k = 0; k < shown; ++k) std::printf("  %s: %s\n", values[k].first, values[k].second->c_str());
        try {
            core::PresetNumbers(name, t, rules);
        } catch (const core::PresetError& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "quorlane-cli presets: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}

}  // namespace quorlane::cli
