// INI text that behaves as private-profile files: sections and keys keep their file order,
// names are compared without case, blanks around names and values are trimmed, a new section
// goes to the end, LF or CR LF is read and CR LF is written. Lines the reader does not
// understand (comments, text before the first section) are kept as they were, and so is a
// UTF-8 byte-order mark that an editor put at the start.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorlane::core {

class IniFile {
public:
    IniFile() = default;

    // Replaces the content with the file's; false (and empty content) when it cannot be read.
    bool Load(const std::wstring& fileName);
    // Writes to a temporary file beside the target and renames it over the target, so the
    // target is either the old or the new content. False with a reason in error.
    bool Save(const std::wstring& fileName, std::string& error) const;

    void Parse(const std::string& text);
    std::string Text() const;  // CR LF after every line

    // Section names in file order; a name repeated in the file is listed once.
    std::vector<std::string> Sections() const;
    bool HasSection(const std::string& section) const;
    // Key names of a section in file order (empty when the section is missing).
    std::vector<std::string> Keys(const std::string& section) const;

    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;

    // Sets the key's value; a new key goes after the section's last key, a new section to
    // the end of the file.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Removes the section with its keys (every copy of it); false when there was none.
    bool EraseSection(const std::string& section);
    bool EraseKey(const std::string& section, const std::string& key);

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        Kind kind = Kind::Other;
        std::string text;   // the line as read or written, without its end
        std::string name;   // section or key name, trimmed
        std::string value;  // key value, trimmed
    };
    // Index of the first header of section, or npos.
    size_t FindSection(const std::string& section) const;
    // One past the last line of the section starting at header index.
    size_t SectionEnd(size_t header) const;
    // Rebuilds firstHeader_ and sections_ after lines_ changed.
    void Reindex();

    std::vector<Line> lines_;
    bool byteOrderMark_ = false;
    // Lower-cased section name -> index of its first header, and the names in file order, so
    // that a file of thousands of presets is read in one pass and looked up without scanning.
    std::unordered_map<std::string, size_t> firstHeader_;
    std::vector<std::string> sections_;
};

// Names compared as the profile routines do: ASCII letters without case.
bool SameName(const std::string& a, const std::string& b);
std::string TrimBlanks(const std::string& text);

}  // namespace quorlane::core
