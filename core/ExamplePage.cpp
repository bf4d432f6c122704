#include "ExamplePage.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "FileWrite.h"
#include "MyUtils.h"

namespace quorlane::core {

namespace {

using Replacements = std::vector<std::pair<std::string, std::string>>;

std::wstring ChangeExt(const std::wstring& name, const std::wstring& ext)
{
    size_t dot = name.rfind(L'.');
    size_t slash = name.rfind(L'/');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return name + ext;
    return name.substr(0, dot) + ext;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

// Fills a template line by line, in the order given, and writes it with CR LF line ends.
// Nothing happens when the template is missing.
void FillTemplate(const std::wstring& templateFile, const Replacements& replacements, const std::wstring& target)
{
    auto bytes = ReadWholeFile(templateFile);
    if (!bytes) return;
    std::string out;
    size_t pos = 0;
    while (pos < bytes->size()) {
        size_t end = bytes->find('\n', pos);
        std::string line = bytes->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? bytes->size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const auto& [from, to] : replacements) ReplaceAll(line, from, to);
        out += line + "\r\n";
    }
    std::string error;
    WriteFileReplacing(target, out, error);
}

void CopySupportFiles(const std::wstring& templateFolder, const std::wstring& folder,
                      std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* name : names) {
        auto bytes = ReadWholeFile(templateFolder + name);
        if (!bytes) continue;
        std::string error;
        WriteFileReplacing(folder + name, *bytes, error);
    }
}

std::wstring PrepareFolder(const std::wstring& outputPath)
{
    std::wstring folder = ExtractFilePathW(outputPath);
    if (folder.empty()) folder = L"./";
    ::mkdir(WideToSystem(folder).c_str(), 0755);  // one level; an existing folder is fine
    return folder;
}

}  // namespace

std::wstring WriteSwfPage(const std::wstring& templateFolder, const std::wstring& outputPath,
                          const std::string& width, const std::string& height)
{
    const std::wstring dataFolder = IncludeTrailingBackslashW(templateFolder);
    const std::wstring name = ExtractFileNameW(outputPath);
    const std::wstring folder = PrepareFolder(outputPath);
    const std::wstring page = ChangeExt(folder + L"HowToUseFlashSWF_" + name, L".htm");
    CopySupportFiles(dataFolder, folder, {L"style.css"});
    FillTemplate(dataFolder + L"swf.htm",
                 {{"{SwfFileName}", WideToSystem(name)},
                  {"{SwfFilePath}", WideToSystem(folder)},
                  {"{SwfWidth}", width},
                  {"{SwfHeight}", height}},
                 page);
    return page;
}

std::wstring WriteFlvPage(const std::wstring& templateFolder, const std::wstring& outputPath,
                          const std::string& width, const std::string& height)
{
    const std::wstring dataFolder = IncludeTrailingBackslashW(templateFolder);
    const std::wstring name = ExtractFileNameW(outputPath);
    const std::wstring folder = PrepareFolder(outputPath);
    const std::wstring xml = ChangeExt(name, L".xml");
    const std::wstring page = ChangeExt(folder + L"HowToUseFlashFLV_" + name, L".htm");
    CopySupportFiles(dataFolder, folder, {L"style.css", L"player_flv_maxi.swf", L"start_frame.jpg"});
    FillTemplate(dataFolder + L"flv.htm",
                 {{"{FlvFileName}", WideToSystem(name)},
                  {"{FlvFilePath}", WideToSystem(folder)},
                  {"{XmlFileName}", WideToSystem(xml)},
                  {"{FlvWidth}", width},
                  {"{FlvHeight}", height}},
                 page);
    FillTemplate(dataFolder + L"flv.xml",
                 {{"{FlvFileName}", WideToSystem(name)}, {"{FlvWidth}", width}, {"{FlvHeight}", height}},
                 folder + xml);
    return page;
}

}  // namespace quorlane::core
