/*
 * Reads and writes the four stored choices through an ISettingsStorage, with MapSettingsStorage as
 * an in-memory store keyed by name. ReadConfiguration starts from the caller's initial path and
 * consults storage only when it is available. WriteConfiguration stores every value
 * unconditionally, the options as "1" or "0", which a later read turns back into the same
 * booleans.
 */
#include "Configuration.h"

#include "MyUtils.h"

namespace quorlane::core {

std::optional<std::string> MapSettingsStorage::Read(const std::string& name) const
{
    auto it = values.find(name);
    // A missing name is nullopt, kept apart from a stored empty string.
    if (it == values.end()) return std::nullopt;
    return it->second;
}

void MapSettingsStorage::Write(const std::string& name, const std::string& value) { values[name] = value; }

TConfiguration ReadConfiguration(const ISettingsStorage& storage, const std::wstring& defaultOutPath,
                                 const std::wstring& initialOutPath)
{
    TConfiguration config;
    config.OutPath = initialOutPath;
    // Returning here leaves all three options at their false defaults, not at the "on" that a
    // missing stored value gives.
    if (!storage.Available()) return config;
    std::string out = storage.Read(ValueOutPath).value_or(std::string());
    // A stored empty OutPath is treated like a missing one and gets the default.
    config.OutPath = out.empty() ? defaultOutPath : Utf8ToWide(out);
    // Only the exact text "0" turns an option off; missing, empty, "1" or "false" all read as on.
    auto on = [&](const char* name) { return storage.Read(name).value_or(std::string()) != "0"; };
    config.OpenFolderAfter = on(ValueOpenFolder);
    config.PlaySoundAfter = on(ValueMusicPlay);
    config.ShowHtmlAfter = on(ValueShowHtml);
    return config;
}

void WriteConfiguration(ISettingsStorage& storage, const TConfiguration& config)
{
    storage.Write(ValueOutPath, WideToUtf8(config.OutPath));
    storage.Write(ValueOpenFolder, config.OpenFolderAfter ? "1" : "0");
    storage.Write(ValueMusicPlay, config.PlaySoundAfter ? "1" : "0");
    storage.Write(ValueShowHtml, config.ShowHtmlAfter ? "1" : "0");
}

}  // namespace quorlane::core
