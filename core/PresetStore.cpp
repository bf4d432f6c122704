/*
 * Locates each format's preset files, reads and writes presets as INI sections, makes private
 * working copies for editors and saves them back, and turns a preset's text into numbers. Every
 * change goes through LoadForChange, the IniFile edits, then SaveOrThrow, so an existing file that
 * cannot be read is never overwritten. An editor reads the live file as base, calls
 * CreateWorkingCopy, edits that copy, then calls SavePresets, which replaces the live file or
 * merges into it when another instance saved meanwhile.
 */
#include "PresetStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "AppPaths.h"
#include "FileWrite.h"
#include "IniFile.h"
#include "MyUtils.h"

namespace quorlane::core {

std::wstring PresetFilePath(const std::wstring& presetFolder, const std::string& format, PresetFileKind kind)
{
    // For the format "SWF " the trimmed name gives SWFProfile.ini, SWFTemProfile.ini or
    // SWFProfileDefault.ini.
    const wchar_t* suffix = kind == PresetFileKind::Live      ? L"Profile.ini"
                            : kind == PresetFileKind::Working ? L"TemProfile.ini"
                                                              : L"ProfileDefault.ini";
    const std::wstring name = SystemToWide(TrimBlanks(format)) + suffix;
    const std::wstring installed = IncludeTrailingBackslashW(presetFolder) + name;
    if (kind == PresetFileKind::Default || FolderWritable(presetFolder)) return installed;

    // Nothing is written beside an installed program: the editor's files live with the user.
    const std::wstring userFolder = UserPresetFolder();
    const std::wstring user = userFolder + name;
    // Only a live file the user does not have yet is seeded from the installed one; a working file
    // is never copied.
    const bool seed = kind == PresetFileKind::Live && !PathTaken(user);
    if (seed && !PathTaken(installed)) return installed;  // missing supporting files stay reported
    // The folder is made for the working file too, which the editor may write first.
    std::error_code ec;
    std::filesystem::create_directories(WideToSystem(userFolder), ec);
    // When the folder or the copy cannot be made, the installed live file is used as it stands
    // rather than a user path holding nothing.
    if (seed && (ec || !CopyPresetFile(installed, user))) return installed;
    return user;
}

std::vector<std::string> ListPresets(const std::wstring& file)
{
    IniFile ini;
    ini.Load(file);
    return ini.Sections();
}

std::string ReadPresetValue(const std::wstring& file, const std::string& preset, const std::string& key,
                            const std::string& defaultValue)
{
    IniFile ini;
    ini.Load(file);
    return ini.ReadString(preset, key, defaultValue);
}

namespace {

TPresetText ReadFrom(const IniFile& ini, const std::string& preset)
{
    TPresetText d;
    TPresetText t;
    // Each key is read with the matching initial value of a fresh TPresetText as its default, so a
    // missing Width reads "320".
    t.Width = ini.ReadString(preset, KeyWidth, d.Width);
    t.Height = ini.ReadString(preset, KeyHeight, d.Height);
    t.VideoBitrate = ini.ReadString(preset, KeyVideoBitrate, d.VideoBitrate);
    t.FrameRate = ini.ReadString(preset, KeyFrameRate, d.FrameRate);
    t.AudioBitrate = ini.ReadString(preset, KeyAudioBitrate, d.AudioBitrate);
    t.SampleRate = ini.ReadString(preset, KeySampleRate, d.SampleRate);
    t.Channels = ini.ReadString(preset, KeyChannels, d.Channels);
    return t;
}

// Loads a file that is about to be changed; a file that exists but cannot be read must not be
// replaced by one holding only the change.
IniFile LoadForChange(const std::wstring& file)
{
    IniFile ini;
    // A failed load of a missing file is accepted, since the change then starts a new file; only a
    // failed load of an existing path throws.
    if (!ini.Load(file) && PathTaken(file))
        throw PresetError("Cannot read the preset file " + WideToSystem(file) + ".");
    return ini;
}

void SaveOrThrow(const IniFile& ini, const std::wstring& file)
{
    std::string error;
    if (!ini.Save(file, error))
        throw PresetError("Cannot write the preset file " + WideToSystem(file) + ": " + error + ".");
}

// Decimal digits only, within int; nullopt otherwise.
std::optional<long long> Digits(const std::string& text, long long limit)
{
    // At most 18 digits keep v * 10 + digit within long long, so the limit check sees the true
    // value; "12.5", "-3", "+3" and "" are refused, "007" gives 7.
    if (text.empty() || text.size() > 18) return std::nullopt;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > limit) return std::nullopt;
    return v;
}

int NumberOf(const std::string& preset, const char* key, const std::string& number, const std::string& value,
             long long limit = INT_MAX)
{
    // number is the part parsed and value the full text quoted in the message, e.g. "64" out of
    // "64kbps"; with the limits passed here, INT_MAX or less, the cast keeps the value.
    auto v = Digits(number, limit);
    if (!v)
        throw PresetError("The preset \"" + preset + "\" has a value for \"" + key +
                          "\" that is not a whole number: \"" + value + "\".");
    return static_cast<int>(*v);
}

}  // namespace

TPresetText ReadPreset(const std::wstring& file, const std::string& preset)
{
    IniFile ini;
    ini.Load(file);
    return ReadFrom(ini, preset);
}

TPresetText ReadPreset(const IniFile& ini, const std::string& preset) { return ReadFrom(ini, preset); }

std::string PresetNameProblem(const std::string& preset)
{
    // The checks run in order: empty after trimming, then forbidden characters, then surrounding
    // blanks; " a" passes the first two and fails the last.
    if (TrimBlanks(preset).empty()) return "A preset name cannot be empty.";
    if (preset.find_first_of("[]=\r\n") != std::string::npos)
        return "A preset name cannot contain \"[\", \"]\", \"=\" or a line break: \"" + preset + "\".";
    if (TrimBlanks(preset) != preset) return "A preset name cannot begin or end with a blank: \"" + preset + "\".";
    return std::string();
}

void WritePreset(const std::wstring& file, const std::string& preset, const TPresetText& values)
{
    std::string problem = PresetNameProblem(preset);
    // The name is checked before the file is loaded, so a refused name leaves the file untouched.
    if (!problem.empty()) throw PresetError(problem);
    IniFile ini = LoadForChange(file);
    ini.WriteString(preset, KeyWidth, values.Width);
    ini.WriteString(preset, KeyHeight, values.Height);
    ini.WriteString(preset, KeyVideoBitrate, values.VideoBitrate);
    ini.WriteString(preset, KeyFrameRate, values.FrameRate);
    ini.WriteString(preset, KeyAudioBitrate, values.AudioBitrate);
    ini.WriteString(preset, KeySampleRate, values.SampleRate);
    ini.WriteString(preset, KeyChannels, values.Channels);
    SaveOrThrow(ini, file);
}

bool ErasePreset(const std::wstring& file, const std::string& preset)
{
    IniFile ini = LoadForChange(file);
    // A missing section returns before saving, so the file is not rewritten.
    if (!ini.EraseSection(preset)) return false;
    SaveOrThrow(ini, file);
    return true;
}

bool CopyPresetFile(const std::wstring& source, const std::wstring& target)
{
    auto bytes = ReadWholeFile(source);
    if (!bytes) return false;
    std::string error;
    return WriteFileReplacing(target, *bytes, error);
}

std::wstring CreateWorkingCopy(const std::wstring& workingFile, const std::string& bytes, std::string& error)
{
    std::string name = WideToSystem(workingFile);
    const std::string suffix = ".ini";
    // A trailing ".ini" is dropped before the template is added: /p/SWFTemProfile.ini becomes
    // /p/SWFTemProfile-XXXXXX.ini, and a name without it, such as abc, becomes abc-XXXXXX.ini.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    name += "-XXXXXX" + suffix;
    // mkstemps replaces the six X's before the 4-character suffix and creates the file
    // exclusively, so two instances cannot end up with one name.
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        error = std::strerror(errno);
        return std::wstring();
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // An interrupted write is retried, a short write advances and writes the rest, and a write
        // of zero bytes counts as a failure so the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    if (!ok) error = std::strerror(errno);
    // A failed close is reported only when the writes succeeded, so the first error is the one
    // kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) {
        ::unlink(name.c_str());
        return std::wstring();
    }
    return SystemToWide(name);
}

namespace {

// A section's keys and values in file order, names as written.
std::vector<std::pair<std::string, std::string>> SectionContent(const IniFile& ini, const std::string& section)
{
    std::vector<std::pair<std::string, std::string>> content;
    for (const std::string& key : ini.Keys(section)) content.emplace_back(key, ini.Value(section, key).value_or(""));
    return content;
}

bool SameContent(const IniFile& a, const IniFile& b, const std::string& section)
{
    const auto x = SectionContent(a, section);
    const auto y = SectionContent(b, section);
    if (x.size() != y.size()) return false;
    // Order counts, so the same keys in another order make the sections differ; key names compare
    // through SameName, values exactly.
    for (size_t i = 0; i < x.size(); ++i)
        if (!SameName(x[i].first, y[i].first) || x[i].second != y[i].second) return false;
    return true;
}

}  // namespace

PresetSaveReport SavePresets(const std::wstring& working, const std::wstring& live, const std::string& base)
{
    PresetSaveReport report;
    const std::optional<std::string> mine = ReadWholeFile(working);
    if (!mine) throw PresetError("Cannot read the preset file " + WideToSystem(working) + ".");
    const std::optional<std::string> now = ReadWholeFile(live);
    if (!now) throw PresetError("Cannot read the preset file " + WideToSystem(live) + ".");
    std::string error;
    if (*now == base) {
        if (!WriteFileReplacing(live, *mine, error))
            throw PresetError("Cannot write the preset file " + WideToSystem(live) + ": " + error + ".");
        return report;
    }

    // Someone else saved meanwhile: carry over this editor's changes only.
    report.Merged = true;
    IniFile before, edited, theirs;
    before.Parse(base);
    edited.Parse(*mine);
    theirs.Parse(*now);
    // result starts as the current live file, and only the sections handled below are altered.
    IniFile result = theirs;
    for (const std::string& preset : edited.Sections()) {
        const bool loaded = before.HasSection(preset);
        if (loaded && SameContent(edited, before, preset)) continue;  // not changed here
        // A loaded preset changed there when the live file deleted or altered it; a preset new
        // here changed there when the live file has one of that name too.
        const bool changedThere = loaded ? !theirs.HasSection(preset) || !SameContent(theirs, before, preset)
                                         : theirs.HasSection(preset);
        // It is reported as kept over the other change unless both sides already hold the same
        // content.
        if (changedThere && !(theirs.HasSection(preset) && SameContent(theirs, edited, preset)))
            report.Kept.push_back(preset);
        const auto content = SectionContent(edited, preset);
        // Keys the editor removed are erased before its values are written, so the section ends
        // with exactly the editor's keys.
        for (const std::string& key : result.Keys(preset)) {
            bool stays = false;
            for (const auto& [k, v] : content) stays = stays || SameName(k, key);
            if (!stays) result.EraseKey(preset, key);
        }
        for (const auto& [key, value] : content) result.WriteString(preset, key, value);
    }
    // Example: base has A and B; this editor changes A and deletes B while another instance
    // changes only B. A gets the editor's values, and B stays and is listed in Spared; had B been
    // unchanged there, it would be erased.
    for (const std::string& preset : before.Sections()) {
        // Presets still in the working copy were handled above, and presets already gone from the
        // live file need nothing.
        if (edited.HasSection(preset) || !theirs.HasSection(preset)) continue;
        if (SameContent(theirs, before, preset))
            result.EraseSection(preset);
        else
            report.Spared.push_back(preset);
    }
    if (!result.Save(live, error))
        throw PresetError("Cannot write the preset file " + WideToSystem(live) + ": " + error + ".");
    return report;
}

TPresetValues PresetNumbers(const std::string& preset, const TPresetText& text)
{
    TPresetValues v;
    v.Width = NumberOf(preset, KeyWidth, text.Width, text.Width);
    v.Height = NumberOf(preset, KeyHeight, text.Height, text.Height);
    v.VideoBitrate = NumberOf(preset, KeyVideoBitrate, text.VideoBitrate, text.VideoBitrate);

    std::string rest = text.FrameRate;
    size_t fps = rest.find("fps");
    // "25fps" gives "25", while "25" without the unit gives an empty frame rate; the part is kept
    // as text and not checked.
    v.FrameRate = fps == std::string::npos ? std::string() : rest.substr(0, fps);

    rest = text.AudioBitrate;
    // The limit INT_MAX / 1000 keeps the product within int: "64kbps" gives 64 * 1000 = 64000.
    v.AudioBitrate = NumberOf(preset, KeyAudioBitrate, SplitFirst(rest, "kbps"), text.AudioBitrate, INT_MAX / 1000) * 1000;
    rest = text.SampleRate;
    v.SampleRate = NumberOf(preset, KeySampleRate, SplitFirst(rest, "HZ"), text.SampleRate);

    // Any other text, "stereo" included, gives 1.
    v.Channels = TrimBlanks(text.Channels) == "Stereo" ? 2 : 1;
    return v;
}

TPresetValues LoadPresetValues(const std::wstring& file, const std::string& preset)
{
    return PresetNumbers(preset, ReadPreset(file, preset));
}

bool FindPreset(const std::wstring& file, const std::string& preset, std::string& found, std::string& error)
{
    std::vector<std::string> names = ListPresets(file);
    for (const std::string& name : names)
        if (SameName(name, preset)) {
            found = name;
            return true;
        }
    // A file without presets gets its own message rather than an empty list.
    if (names.empty()) {
        error = "No presets found in " + WideToSystem(file) + ".";
        return false;
    }
    error = "Unknown preset \"" + preset + "\". The presets are:";
    for (const std::string& name : names) error += "\n  " + name;
    return false;
}

}  // namespace quorlane::core
