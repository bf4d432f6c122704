// The HTML pages written beside a converted file, showing how to embed it. A format's page is
// data: a template from the data folder (AppFolder() + "Data/Tamsvale/"), the prefix of its
// placeholders, the support files copied beside it and an optional settings file. Missing
// templates and failed copies are skipped.
//
// Placeholders, matched with their exact case: {<Prefix>FileName} (the output's name),
// {<Prefix>FilePath} (its folder, ending in "/"), {<Prefix>Width}, {<Prefix>Height}; with a
// settings file also {XmlFileName} (in the page only); {PageStyle} is the data folder's
// style.css, put into the page itself so that no file of the user's gets replaced.
// Every value is escaped for HTML or XML text and quoted attributes. A value that names a file
// takes ":url" for the place where it is a link (percent-encoded, relative); ":query" encodes
// the text once more for a value inside a query string such as FlashVars:
// {FlvFileName:url:query}. Replaced text is never searched for placeholders again.
#pragma once

#include <string>
#include <vector>

namespace quorlane::core {

struct ExamplePageKind {
    std::string Prefix;                      // "Swf": {SwfFileName}, {SwfWidth} ...
    std::wstring Template;                   // the page's template in the data folder
    std::wstring PageName;                   // the page is PageName + the output's name with ".htm"
    std::vector<std::wstring> SupportFiles;  // copied beside the output, replacing older copies
    std::wstring SettingsTemplate;           // written as the output's name with ".xml"; empty: none
};

// "swf.htm" as HowToUseFlashSWF_<name>.htm.
const ExamplePageKind& SwfExamplePage();
// "flv.htm" as HowToUseFlashFLV_<name>.htm, "flv.xml" as <name>.xml, with the player movie and
// its start picture.
const ExamplePageKind& FlvExamplePage();

// Writes the kind's page (and settings file) for the output; width and height are the output's
// picture as its header states it. Returns the page's path whether or not it was written.
std::wstring WriteExamplePage(const ExamplePageKind& kind, const std::wstring& templateFolder,
                              const std::wstring& outputPath, const std::string& width, const std::string& height);

std::wstring WriteSwfPage(const std::wstring& templateFolder, const std::wstring& outputPath,
                          const std::string& width, const std::string& height);
std::wstring WriteFlvPage(const std::wstring& templateFolder, const std::wstring& outputPath,
                          const std::string& width, const std::string& height);

// The parts of a page's filling, for the tests: text for HTML or XML (text and quoted
// attributes), and bytes as one percent-encoded URL component.
std::string EscapeMarkup(const std::string& text);
std::string PercentEncode(const std::string& bytes);

}  // namespace quorlane::core
