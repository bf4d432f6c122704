/*
 * Keeps an INI file as a list of lines, each tagged as a section header, a key line or other text,
 * so that writing back reproduces every line an edit did not touch. Parse fills lines_, and Load
 * feeds it a whole file; Reindex then maps each lower-cased section name to its first header.
 * Lookups go through FindSection and SectionEnd, and a section runs until the next header of any
 * name. Every edit that inserts or removes lines must call Reindex afterwards, because the stored
 * header positions shift; replacing a line in place does not need it.
 */
#include "IniFile.h"

#include "FileWrite.h"

namespace quorlane::core {

// Strips only spaces and tabs, and a text of nothing else gives an empty string. For " a b\t", b
// is 1 and e is 3, so the result has 3 characters.
std::string TrimBlanks(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// Folds only A to Z, so any other byte, UTF-8 included, must match exactly; strings of different
// byte length never match.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

namespace {

// Folds case the same way as SameName, so the keys of firstHeader_ agree with SameName
// comparisons.
std::string LowerName(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A value in matching quotes loses them, as the profile routines return it.
std::string Unquote(const std::string& value)
{
    // Needs two or more characters, so a lone quote stays; mixed quotes such as "a' are kept as
    // they are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Names and values never carry a line break into the file: it would split the line.
std::string OneLine(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

bool IniFile::Load(const std::wstring& fileName)
{
    auto bytes = ReadWholeFile(fileName);
    // On a read failure the content is emptied rather than kept, so a failed load never leaves the
    // previous file's lines behind.
    if (!bytes) {
        lines_.clear();
        byteOrderMark_ = false;
        Reindex();
        return false;
    }
    Parse(*bytes);
    return true;
}

bool IniFile::Save(const std::wstring& fileName, std::string& error) const
{
    return WriteFileReplacing(fileName, Text(), error);
}

void IniFile::Parse(const std::string& text)
{
    lines_.clear();
    bool inSection = false;
    // compare on a text shorter than three bytes simply does not match, so short or empty text has
    // no mark.
    byteOrderMark_ = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    size_t pos = byteOrderMark_ ? 3 : 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string raw = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        // A CR just before the LF is dropped, so CR LF and LF files give the same lines.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();

        Line line;
        line.text = raw;
        std::string t = TrimBlanks(raw);
        // A header is any line whose first non-blank is '['; its name runs to the first ']' or,
        // without one, to the line end. For "  [ Video ]" the name is "Video".
        if (!t.empty() && t[0] == '[') {
            size_t close = t.find(']');
            line.kind = Kind::Section;
            line.name = TrimBlanks(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = true;
        } else if (inSection && !t.empty() && t[0] != ';') {
            size_t eq = t.find('=');
            // A section line without '=' or with nothing before it stays an Other line and is kept
            // as text only.
            if (eq != std::string::npos && !TrimBlanks(t.substr(0, eq)).empty()) {
                line.kind = Kind::Key;
                line.name = TrimBlanks(t.substr(0, eq));
                // Quotes come off after trimming, so key = "  a " yields "  a " with its inner
                // blanks.
                line.value = Unquote(TrimBlanks(t.substr(eq + 1)));
            }
        }
        lines_.push_back(std::move(line));
    }
    Reindex();
}

void IniFile::Reindex()
{
    firstHeader_.clear();
    sections_.clear();
    // emplace fails for a name already present, so a repeated section, in any case, keeps its
    // first header's index and is listed once, with its first spelling.
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Kind::Section && firstHeader_.emplace(LowerName(lines_[i].name), i).second)
            sections_.push_back(lines_[i].name);
}

std::string IniFile::Text() const
{
    // The mark found by Parse is written back, and every line, the last one included, ends with CR
    // LF.
    std::string out = byteOrderMark_ ? "\xEF\xBB\xBF" : "";
    for (const Line& line : lines_) {
        out += line.text;
        out += "\r\n";
    }
    return out;
}

size_t IniFile::FindSection(const std::string& section) const
{
    const auto it = firstHeader_.find(LowerName(section));
    return it == firstHeader_.end() ? std::string::npos : it->second;
}

size_t IniFile::SectionEnd(size_t header) const
{
    // The section ends at the next header of any name, so a later copy of the same section is not
    // part of it.
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
    return i;
}

std::vector<std::string> IniFile::Sections() const { return sections_; }

bool IniFile::HasSection(const std::string& section) const { return FindSection(section) != std::string::npos; }

std::vector<std::string> IniFile::Keys(const std::string& section) const
{
    std::vector<std::string> keys;
    size_t header = FindSection(section);
    if (header == std::string::npos) return keys;
    // Only the first copy of the section is searched; keys under a repeated header are not listed.
    for (size_t i = header + 1; i < SectionEnd(header); ++i)
        if (lines_[i].kind == Kind::Key) {
            bool seen = false;
            // Names already taken are compared without case, so Key and KEY are listed once, with
            // the first spelling.
            for (const std::string& k : keys) seen = seen || SameName(k, lines_[i].name);
            if (!seen) keys.push_back(lines_[i].name);
        }
    return keys;
}

std::optional<std::string> IniFile::Value(const std::string& section, const std::string& key) const
{
    size_t header = FindSection(section);
    if (header == std::string::npos) return std::nullopt;
    for (size_t i = header + 1; i < SectionEnd(header); ++i)
        if (lines_[i].kind == Kind::Key && SameName(lines_[i].name, key)) return lines_[i].value;
    return std::nullopt;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const
{
    return Value(section, key).value_or(defaultValue);
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    Line entry;
    entry.kind = Kind::Key;
    entry.name = TrimBlanks(OneLine(key));
    entry.value = TrimBlanks(OneLine(value));
    // The line text keeps the value untrimmed but without line breaks, while value holds the
    // trimmed form.
    entry.text = entry.name + "=" + OneLine(value);

    size_t header = FindSection(section);
    if (header == std::string::npos) {
        // A blank line separates the new section from what is above it, unless the file is empty
        // or already ends with a blank line.
        if (!lines_.empty() && !TrimBlanks(lines_.back().text).empty()) lines_.push_back(Line{});
        Line head;
        head.kind = Kind::Section;
        head.name = TrimBlanks(OneLine(section));
        head.text = "[" + head.name + "]";
        lines_.push_back(std::move(head));
        lines_.push_back(std::move(entry));
        Reindex();
        return;
    }
    size_t end = SectionEnd(header);
    // lastKey starts at the header, so a section without keys gets the new one right after its
    // header; otherwise it goes after the last key line, ahead of trailing comments or blanks.
    // With the header at 4, keys at 5 and 6 and a blank at 7, the entry lands at 7.
    size_t lastKey = header;
    for (size_t i = header + 1; i < end; ++i) {
        if (lines_[i].kind != Kind::Key) continue;
        if (SameName(lines_[i].name, key)) {
            entry.name = lines_[i].name;  // the file keeps its own spelling of the key
            entry.text = entry.name + "=" + OneLine(value);
            lines_[i] = std::move(entry);
            // No line was inserted or removed, so the header positions still hold and Reindex is
            // not needed.
            return;
        }
        lastKey = i;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), std::move(entry));
    Reindex();
}

bool IniFile::EraseSection(const std::string& section)
{
    bool erased = false;
    // Each pass removes the first copy from its header up to the next header, comments included;
    // Reindex then lets FindSection find the next copy, until no header of that name remains.
    for (size_t header = FindSection(section); header != std::string::npos; header = FindSection(section)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
        Reindex();
        erased = true;
    }
    return erased;
}

bool IniFile::EraseKey(const std::string& section, const std::string& key)
{
    size_t header = FindSection(section);
    if (header == std::string::npos) return false;
    for (size_t i = header + 1; i < SectionEnd(header); ++i)
        if (lines_[i].kind == Kind::Key && SameName(lines_[i].name, key)) {
            // Only the first matching key line goes, and Reindex follows because later header
            // positions moved down by one.
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            Reindex();
            return true;
        }
    return false;
}

}  // namespace quorlane::core
