/*
 * Writes the example HTML page beside a converted output. The format's kind names the template,
 * the support files, an optional settings file and an optional poster. WriteExamplePage copies the
 * support files, fills the settings file, then fills and writes the page. Fill scans a template
 * once from left to right and turns each known {Name:filter...} into escaped or percent-encoded
 * text through Expand, leaving unknown braces as they are; it then makes every line end in CR LF.
 * Kinds that keep existing files go through WriteUnderFreeName, which writes the page and poster
 * only as new files and moves both to the next numbered stem when either name is taken.
 */
#include "ExamplePage.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "FileWrite.h"
#include "MyUtils.h"
#include "PosterPicture.h"

namespace quorlane::core {

namespace {

// One placeholder's value: plain and ":code" filling start from text, ":url" encodes bytes, and
// markup set skips the final escape. Only the page style sets markup here.
struct PageValue {
    std::string text;   // UTF-8, as the page shows it
    std::string bytes;  // what ":url" encodes: a file's name as the file system has it
    bool markup = false;  // our own data, put in as it is
};
using PageValues = std::map<std::string, PageValue>;

// Replaces the extension after the last dot of the last path part, or appends ext when that part
// has none: "a.b.mp4" gives "a.b.htm", and "v1.0/clip" gives "v1.0/clip.htm". An empty ext strips
// the extension.
std::wstring ChangeExt(const std::wstring& name, const std::wstring& ext)
{
    size_t dot = name.rfind(L'.');
    size_t slash = name.rfind(L'/');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

PageValue FileValue(const std::wstring& name) { return {WideToUtf8(name), WideToSystem(name)}; }
PageValue PlainValue(const std::string& text) { return {text, text}; }

// "Name" or "Name:filter:filter" from between the braces; false leaves the braces as they are.
bool Expand(const std::string& inside, const PageValues& values, std::string& out)
{
    size_t colon = inside.find(':');
    auto found = values.find(inside.substr(0, colon));
    if (found == values.end()) return false;
    const PageValue& value = found->second;
    std::string text = value.text;
    bool encoded = false;  // percent-encoded: nothing left for markup to take
    // Filters apply from left to right to the running text. An unknown filter, "url" anywhere but
    // first, or "code" on a markup value returns false, so the whole placeholder stays as written.
    // Example: "a b.flv" with ":url:query" becomes "a%20b.flv", then "a%2520b.flv".
    for (bool first = true; colon != std::string::npos; first = false) {
        size_t next = inside.find(':', colon + 1);
        const std::string filter = inside.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        if (filter == "url" && first) {
            text = PercentEncode(value.bytes);
            encoded = true;
        } else if (filter == "query") {
            text = PercentEncode(text);
            encoded = true;
        } else if (filter == "code" && !value.markup) {
            text = EscapeMarkup(text);  // and once more below, for the page around the code
        } else {
            return false;
        }
        colon = next;
    }
    // Percent-encoded text holds nothing that markup would take for its own.
    out = value.markup || encoded ? text : EscapeMarkup(text);
    return true;
}

// One pass from left to right, so that a name such as "{SwfWidth}.swf" stays a name; then
// every line ends in CR LF.
std::string Fill(const std::string& source, const PageValues& values)
{
    std::string filled;
    size_t pos = 0;
    // An unmatched or unknown brace emits only "{" and resumes one character later, so
    // "{{FlvWidth}}" keeps its outer braces around the expanded width. After a match the scan
    // resumes past "}", so inserted text is never scanned again.
    for (size_t open; (open = source.find('{', pos)) != std::string::npos;) {
        filled.append(source, pos, open - pos);
        const size_t close = source.find('}', open);
        std::string expanded;
        if (close != std::string::npos && Expand(source.substr(open + 1, close - open - 1), values, expanded)) {
            filled += expanded;
            pos = close + 1;
        } else {
            filled += '{';
            pos = open + 1;
        }
    }
    filled.append(source, pos, std::string::npos);

    std::string out;
    pos = 0;
    while (pos < filled.size()) {
        size_t end = filled.find('\n', pos);
        std::string line = filled.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? filled.size() : end + 1;
        // A trailing CR is dropped before CR LF is added, so "a\r\nb" gives "a\r\nb\r\n" without a
        // doubled CR. A final newline adds no empty line, and empty text stays empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += line + "\r\n";
    }
    return out;
}

// Nothing happens when the template is missing.
void FillTemplate(const std::wstring& templateFile, const PageValues& values, const std::wstring& target)
{
    auto bytes = ReadWholeFile(templateFile);
    if (!bytes) return;
    std::string error;
    // An existing target is replaced; the write's outcome is not reported to the caller.
    WriteFileReplacing(target, Fill(*bytes, values), error);
}

void CopySupportFiles(const std::wstring& templateFolder, const std::wstring& folder,
                      const std::vector<std::wstring>& names, bool keepExisting)
{
    // Names missing from the template folder are skipped. With keepExisting a copy never replaces
    // a file, otherwise it does.
    for (const std::wstring& name : names) {
        auto bytes = ReadWholeFile(templateFolder + name);
        if (!bytes) continue;
        std::string error;
        if (keepExisting)
            WriteNewFile(folder + name, *bytes, error);
        else
            WriteFileReplacing(folder + name, *bytes, error);
    }
}

std::string PosterBytes(const std::wstring& dataFolder, const std::wstring& outputPath)
{
    std::string error;
    // The output's decoded first frame is preferred, with the decoder's error text dropped. Next
    // comes the data folder's start_frame.jpg; empty bytes mean no picture at all.
    if (auto jpeg = FirstFrameJpeg(outputPath, error)) return *jpeg;
    auto neutral = ReadWholeFile(dataFolder + L"start_frame.jpg");
    return neutral ? *neutral : std::string();
}

// The page (and poster) under the first free name of the series base, base_1, base_2 ...;
// empty when nothing was written.
std::wstring WriteUnderFreeName(const ExamplePageKind& kind, const std::wstring& dataFolder,
                                const std::wstring& outputPath, const std::wstring& base, PageValues values)
{
    // The template and poster are read once, before the name search, so every attempt writes the
    // same poster bytes.
    const auto source = ReadWholeFile(dataFolder + kind.Template);
    if (!source) return std::wstring();
    std::string poster;
    if (kind.Poster) poster = PosterBytes(dataFolder, outputPath);
    for (unsigned k = 0;; ++k) {
        const std::wstring stem = k == 0 ? base : base + L"_" + std::to_wstring(k);
        const std::wstring page = stem + L".htm", picture = stem + L".jpg";
        // A stem is used only when its page and, for poster kinds, its picture are both free. With
        // HowToUseVideoMP4_clip.htm taken, the next try is HowToUseVideoMP4_clip_1.htm with
        // HowToUseVideoMP4_clip_1.jpg.
        if (PathTaken(page) || (kind.Poster && PathTaken(picture))) continue;
        std::string error;
        bool pictureWritten = false;
        if (!poster.empty()) {
            const MoveResult r = WriteNewFile(picture, poster, error);
            // A picture name taken after the check sends the search to the next stem. A failed
            // picture write still lets the page go out without a picture.
            if (r == MoveResult::Taken) continue;
            pictureWritten = r == MoveResult::Moved;
        }
        // A page without its picture still plays the video.
        if (kind.Poster) values["PosterFileName"] = pictureWritten ? FileValue(ExtractFileNameW(picture)) : PlainValue("");
        const MoveResult r = WriteNewFile(page, Fill(*source, values), error);
        if (r == MoveResult::Moved) return page;
        // When the page did not take its name, this stem's picture is removed so page and picture
        // stay a pair. A taken page name then tries the next stem, and a failed write ends with
        // empty.
        if (pictureWritten) ::unlink(WideToSystem(picture).c_str());
        if (r == MoveResult::Failed) return std::wstring();
    }
}

std::wstring PrepareFolder(const std::wstring& outputPath)
{
    std::wstring folder = ExtractFilePathW(outputPath);
    // An output path that yields no folder puts the page and its files in the working folder.
    if (folder.empty()) folder = L"./";
    ::mkdir(WideToSystem(folder).c_str(), 0755);  // one level; an existing folder is fine
    return folder;
}

}  // namespace

std::string EscapeMarkup(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Bytes from 0x80 up pass through, so UTF-8 characters survive. Dashes are checked against the
    // original text, so "---" gives "-&#45;&#45;".
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // "--" may not stand inside an XML comment.
        case '-': out += i > 0 && text[i - 1] == '-' ? "&#45;" : "-"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            // Other control characters are not allowed in XML, not even as references.
            if (c < 0x20 || c == 0x7f)
                out += "\xEF\xBF\xBD";
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string PercentEncode(const std::string& bytes)
{
    // Only ASCII letters, digits and "-._~" stay; every other byte, "/" included, becomes %XX in
    // upper-case hex. For example, "a b/é" in UTF-8 gives "a%20b%2F%C3%A9".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

const std::vector<ExamplePageKind>& PageKinds()
{
    // The accessors below take these kinds by position 0 to 3, so reordering the list changes what
    // they return. The list is built on first use.
    static const std::vector<ExamplePageKind> kinds{
        {.Format = "SWF", .Extension = L".swf", .Prefix = "Swf", .Template = L"swf.htm", .PageName = L"HowToUseFlashSWF_"},
        {.Format = "FLV",
         .Extension = L".flv",
         .Prefix = "Flv",
         .Template = L"flv.htm",
         .PageName = L"HowToUseFlashFLV_",
         .SupportFiles = {L"player_flv_maxi.swf", L"start_frame.jpg"},
         .SettingsTemplate = L"flv.xml"},
        {.Format = "MP4",
         .Extension = L".mp4",
         .Prefix = "Mp4",
         .Template = L"mp4.htm",
         .PageName = L"HowToUseVideoMP4_",
         .Poster = true,
         .KeepExisting = true,
         .DisplayShape = true},
        {.Format = "WebM",
         .Extension = L".webm",
         .Prefix = "WebM",
         .Template = L"webm.htm",
         .PageName = L"HowToUseVideoWebM_",
         .Poster = true,
         .KeepExisting = true,
         .DisplayShape = true},
    };
    return kinds;
}

bool SameNoCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

}  // namespace

const ExamplePageKind& SwfExamplePage() { return PageKinds()[0]; }
const ExamplePageKind& FlvExamplePage() { return PageKinds()[1]; }
const ExamplePageKind& Mp4ExamplePage() { return PageKinds()[2]; }
const ExamplePageKind& WebmExamplePage() { return PageKinds()[3]; }

const ExamplePageKind* ExamplePageFor(const std::string& format, const std::wstring& outputExt)
{
    // The extension is tried first, so the container decides: an ".mp4" output gets the MP4 page
    // even with format "SWF". The format name is compared, ignoring case, only when no extension
    // matches.
    for (const ExamplePageKind& kind : PageKinds())
        if (SameNoCase(kind.Extension, outputExt)) return &kind;
    const std::wstring name = Utf8ToWide(format);
    for (const ExamplePageKind& kind : PageKinds())
        if (SameNoCase(Utf8ToWide(kind.Format), name)) return &kind;
    return nullptr;
}

std::wstring WriteExamplePage(const ExamplePageKind& kind, const std::wstring& templateFolder,
                              const std::wstring& outputPath, const std::string& width, const std::string& height)
{
    const std::wstring dataFolder = IncludeTrailingBackslashW(templateFolder);
    const std::wstring name = ExtractFileNameW(outputPath);
    const std::wstring folder = PrepareFolder(outputPath);
    // PageName goes before the output's name, whose extension becomes ".htm": "clip.mp4" in "out/"
    // gives "out/HowToUseVideoMP4_clip.htm".
    const std::wstring page = ChangeExt(folder + kind.PageName + name, L".htm");
    CopySupportFiles(dataFolder, folder, kind.SupportFiles, kind.KeepExisting);

    PageValues values{{kind.Prefix + "FileName", FileValue(name)},
                      {kind.Prefix + "Width", PlainValue(width)},
                      {kind.Prefix + "Height", PlainValue(height)}};
    // The settings file is filled while values hold only the name, width and height, so a FilePath
    // or XmlFileName placeholder in it stays as written. It replaces any existing file.
    if (!kind.SettingsTemplate.empty())
        FillTemplate(dataFolder + kind.SettingsTemplate, values, folder + ChangeExt(name, L".xml"));

    values[kind.Prefix + "FilePath"] = FileValue(folder);
    if (!kind.SettingsTemplate.empty()) values["XmlFileName"] = FileValue(ChangeExt(name, L".xml"));
    // Marked as markup, the CSS goes into the page unescaped; a missing style.css leaves the
    // placeholder empty.
    PageValue style;
    style.markup = true;
    if (auto css = ReadWholeFile(dataFolder + L"style.css")) style.text = *css;
    values["PageStyle"] = style;
    // Keeping kinds pass the page path without ".htm" as the stem for the free-name search and
    // return what it wrote, or empty. The other kinds overwrite the page and return its path even
    // when the template was missing.
    if (kind.KeepExisting) return WriteUnderFreeName(kind, dataFolder, outputPath, ChangeExt(page, L""), values);
    FillTemplate(dataFolder + kind.Template, values, page);
    return page;
}

std::wstring WriteSwfPage(const std::wstring& templateFolder, const std::wstring& outputPath,
                          const std::string& width, const std::string& height)
{
    return WriteExamplePage(SwfExamplePage(), templateFolder, outputPath, width, height);
}

std::wstring WriteFlvPage(const std::wstring& templateFolder, const std::wstring& outputPath,
                          const std::string& width, const std::string& height)
{
    return WriteExamplePage(FlvExamplePage(), templateFolder, outputPath, width, height);
}

}  // namespace quorlane::core
