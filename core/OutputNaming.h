// The output-name rule shared by both front ends: the sample pattern built from prefix,
// original name, date and postfix; the refused characters; output names made unique by
// "_1", "_2" ...
#pragma once

#include <ctime>
#include <string>

namespace quorlane::core {

inline constexpr const wchar_t* OriginalNameToken = L"OriginalName";

// Characters a name may not contain: ' * / : < > ? \ | (the double quote is allowed).
bool IsRefusedNameChar(wchar_t ch);
std::wstring RemoveRefusedChars(const std::wstring& text);

// "_", ".", ",", "-", " " for 0..4; "_" for anything else.
wchar_t SeparatorChar(int index);

// The naming fields of the main window.
struct TNamingFields {
    std::wstring NamePrefix;
    std::wstring NamePostfix;
    std::wstring NameToken = OriginalNameToken;  // empty when the original name is left out
    std::wstring NameDate;
    int NameSeparator = 0;
    std::wstring OutputExt = L".swf";
};

// What the user chose on the naming page.
struct TNamingChoice {
    std::wstring Prefix;
    std::wstring Postfix;
    bool IncludeOriginalName = true;
    bool IncludeDate = false;
    int Separator = 0;
};

// The sample pattern: prefix+S, "OriginalName"+S, date+S, postfix (each only when chosen or
// not empty), without the trailing separator when the postfix is empty, then OutputExt.
// Updates the five naming fields from the choice; dateText is the date to use when chosen.
// Prefix "clip", original name, "_": "clip_OriginalName.swf".
std::wstring NamingSample(TNamingFields& fields, const TNamingChoice& choice, const std::wstring& dateText);

// The date as the C library writes it for the user's locale (strftime "%x" under LC_TIME of
// the environment), refused characters removed. TodayDateText uses the local date of now.
std::wstring DateText(const std::tm& when);
std::wstring TodayDateText();

// "." + the lower-cased, trimmed format name: "SWF" -> ".swf".
std::wstring OutputExtFor(const std::string& format);

// The pattern with its extension replaced by ext (".swf" / ".flv").
std::wstring PatternWithExt(const std::wstring& pattern, const std::wstring& ext);

// The base of an output whose name would otherwise be nothing but its extension.
inline constexpr const wchar_t* UntitledOutputBase = L"output";

// The pattern with every token replaced by the input's file name without folder and extension
// (an empty token replaces nothing). Leading dots are dropped, and a name without a base gets
// UntitledOutputBase: ".swf" gives "output.swf", ".clip.swf" gives "clip.swf".
std::wstring OutputNameFor(const std::wstring& pattern, const std::wstring& token,
                           const std::wstring& inputFileName);

// name for k = 0, else name without its extension + "_k" + ext.
std::wstring NumberedOutputName(const std::wstring& name, const std::wstring& ext, unsigned k);

}  // namespace quorlane::core
