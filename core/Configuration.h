// The user's four stored choices and their read and write rules, over a small storage
// interface (QSettings in the windows, a map in tests and the command line).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quorlane::core {

// Text values by name. Available() is false when the store cannot be opened at all.
class ISettingsStorage {
public:
    virtual ~ISettingsStorage() = default;
    virtual bool Available() const = 0;
    virtual std::optional<std::string> Read(const std::string& name) const = 0;
    virtual void Write(const std::string& name, const std::string& value) = 0;
};

class MapSettingsStorage : public ISettingsStorage {
public:
    bool Available() const override { return available; }
    std::optional<std::string> Read(const std::string& name) const override;
    void Write(const std::string& name, const std::string& value) override;

    bool available = true;
    std::map<std::string, std::string> values;
};

inline constexpr const char* ValueOutPath = "OutPath";
inline constexpr const char* ValueOpenFolder = "OpenFolder";
inline constexpr const char* ValueMusicPlay = "MusicPlay";
inline constexpr const char* ValueShowHtml = "ShowHtml";

struct TConfiguration {
    std::wstring OutPath;  // the output folder as shown
    bool OpenFolderAfter = false;
    bool PlaySoundAfter = false;
    bool ShowHtmlAfter = false;
};

// "OutPath": non-empty as stored, else defaultOutPath (the desktop's Quorlane folder). The
// three options: on unless stored as exactly "0" (missing reads as on). When the storage is
// not available nothing is read: options off, OutPath = initialOutPath. Texts are UTF-8.
TConfiguration ReadConfiguration(const ISettingsStorage& storage, const std::wstring& defaultOutPath,
                                 const std::wstring& initialOutPath = std::wstring());

// Writes "OutPath" and the three options as "1" or "0".
void WriteConfiguration(ISettingsStorage& storage, const TConfiguration& config);

}  // namespace quorlane::core
