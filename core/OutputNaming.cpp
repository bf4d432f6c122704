/*
 * Builds the output-name pattern from the naming choices and turns it into one output name per
 * input, numbered when a name must be unique. NamingSample fills the naming fields and returns the
 * sample. PatternWithExt swaps the pattern's extension, OutputNameFor puts each input's base name
 * in place of the token, and NumberedOutputName appends "_k". Date text and the extension for a
 * format name are helpers to these.
 */
#include "OutputNaming.h"

#include <cstring>
#include <string>

#include <locale.h>

#include "MyUtils.h"

namespace quorlane::core {

// wcschr also matches the string's terminating null, so without the second test a NUL character
// would count as refused.
bool IsRefusedNameChar(wchar_t ch) { return std::wcschr(L"'*/:<>?\\|", ch) != nullptr && ch != 0; }

std::wstring RemoveRefusedChars(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (!IsRefusedNameChar(c)) out += c;
    return out;
}

wchar_t SeparatorChar(int index)
{
    static const wchar_t chars[] = L"_.,- ";
    // The bound stops before index 5, the array's terminating null.
    return index >= 0 && index < 5 ? chars[index] : L'_';
}

std::wstring NamingSample(TNamingFields& fields, const TNamingChoice& choice, const std::wstring& dateText)
{
    const wchar_t s = SeparatorChar(choice.Separator);
    fields.NameSeparator = choice.Separator;
    // Pasted text can hold what the key filter drops; a "/" would point the output elsewhere.
    fields.NamePrefix = RemoveRefusedChars(choice.Prefix);
    fields.NamePostfix = RemoveRefusedChars(choice.Postfix);
    fields.NameToken = choice.IncludeOriginalName ? OriginalNameToken : L"";
    fields.NameDate = choice.IncludeDate ? RemoveRefusedChars(dateText) : L"";

    std::wstring sample;
    if (!fields.NamePrefix.empty()) sample += fields.NamePrefix + s;
    if (!fields.NameToken.empty()) sample += fields.NameToken + s;
    if (!fields.NameDate.empty()) sample += fields.NameDate + s;
    sample += fields.NamePostfix;
    // Each part brings its own trailing separator, and only the postfix does not. Prefix "a" alone
    // gives "a_", trimmed to "a", then "a.swf". With nothing chosen the sample is just the
    // extension.
    if (fields.NamePostfix.empty() && !sample.empty()) sample.pop_back();
    return sample + fields.OutputExt;
}

std::wstring DateText(const std::tm& when)
{
    // The user's date form without switching the process locale, which the libraries share.
    locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", nullptr);
    // If the environment's locale cannot be built, "C" is tried. If that fails too, plain strftime
    // runs under the process locale.
    if (!loc) loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", nullptr);
    char buf[128] = {};
    // strftime answers 0 when the text does not fit the buffer, so an oversized date becomes an
    // empty string.
    size_t n = loc ? strftime_l(buf, sizeof buf, "%x", &when, loc) : std::strftime(buf, sizeof buf, "%x", &when);
    if (loc) freelocale(loc);
    return RemoveRefusedChars(SystemToWide(std::string(buf, n)));
}

std::wstring TodayDateText()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    // localtime_r fills the caller's struct instead of a shared static one.
    localtime_r(&now, &local);
    return DateText(local);
}

namespace {

// Position of the extension's dot in the last path element, or npos.
size_t ExtDot(const std::wstring& name)
{
    size_t dot = name.rfind(L'.');
    size_t slash = name.rfind(L'/');
    // A dot before the last slash belongs to a folder name, so "dir.x/clip" has no extension. Only
    // '/' counts as a separator.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring::npos;
    return dot;
}

std::wstring WithoutExt(const std::wstring& name) { return name.substr(0, ExtDot(name)); }

}  // namespace

std::wstring OutputExtFor(const std::string& format)
{
    std::wstring ext = L".";
    // An empty or all-blank name gives "." alone.
    size_t b = format.find_first_not_of(" \t");
    size_t e = format.find_last_not_of(" \t");
    if (b == std::string::npos) return ext;
    for (char c : format.substr(b, e - b + 1))
        ext += static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c));
    return ext;
}

std::wstring PatternWithExt(const std::wstring& pattern, const std::wstring& ext) { return WithoutExt(pattern) + ext; }

std::wstring OutputNameFor(const std::wstring& pattern, const std::wstring& token, const std::wstring& inputFileName)
{
    const std::wstring base = WithoutExt(ExtractFileNameW(inputFileName));
    std::wstring out;
    size_t pos = 0;
    // An empty token would match at every position without advancing, so it is skipped and the
    // pattern is kept as it is.
    if (!token.empty())
        for (size_t hit; (hit = pattern.find(token, pos)) != std::wstring::npos; pos = hit + token.size())
            out += pattern.substr(pos, hit - pos) + base;
    out += pattern.substr(pos);
    // An output is never hidden: no leading dot, and a name that is only its extension (an
    // empty naming rule, an input called ".mp4") gets a base.
    const size_t dot = ExtDot(out);
    std::wstring stem = out.substr(0, dot);
    const std::wstring ext = dot == std::wstring::npos ? std::wstring() : out.substr(dot);
    stem.erase(0, stem.find_first_not_of(L'.'));
    if (stem.find_first_not_of(L'.') == std::wstring::npos) stem = UntitledOutputBase;
    return stem + ext;
}

std::wstring NumberedOutputName(const std::wstring& name, const std::wstring& ext, unsigned k)
{
    // "clip.swf" with ".swf" and k 2 gives "clip_2.swf"; the ext passed in replaces whatever
    // extension name had.
    return k == 0 ? name : WithoutExt(name) + L"_" + std::to_wstring(k) + ext;
}

}  // namespace quorlane::core
