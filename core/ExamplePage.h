// The HTML pages written beside a converted file, showing how to embed it. A format's page is
// data: a template from the data folder (AppFolder() + "Data/Tamsvale/"), the prefix of its
// placeholders, the support files copied beside it, an optional settings file and an optional
// poster picture. Missing templates and failed copies are skipped.
//
// Placeholders, matched with their exact case: {<Prefix>FileName} (the output's name),
// {<Prefix>FilePath} (its folder, ending in "/"), {<Prefix>Width}, {<Prefix>Height}; with a
// settings file also {XmlFileName} (in the page only), with a poster {PosterFileName};
// {PageStyle} is the data folder's style.css, put into the page itself so that no file of the
// user's gets replaced.
// Every value is escaped for HTML or XML text and quoted attributes. A value that names a file
// takes ":url" for the place where it is a link (percent-encoded, relative); ":query" encodes
// the text once more for a value inside a query string such as FlashVars:
// {FlvFileName:url:query}. ":code" escapes the text once more for markup that the page shows as
// code to copy: {Mp4FileName:code}. Replaced text is never searched for placeholders again.
#pragma once

#include <string>
#include <vector>

namespace quorlane::core {

struct ExamplePageKind {
    std::string Format;                      // the format's list name: "SWF"
    std::wstring Extension;                  // its outputs' extension: ".swf"
    std::string Prefix;                      // "Swf": {SwfFileName}, {SwfWidth} ...
    std::wstring Template;                   // the page's template in the data folder
    std::wstring PageName;                   // the page is PageName + the output's name with ".htm"
    std::vector<std::wstring> SupportFiles;  // copied beside the output, replacing older copies
    std::wstring SettingsTemplate;           // written as the output's name with ".xml"; empty: none
    // The output's first frame as a JPEG named like the page (the data folder's start_frame.jpg
    // when no picture can be decoded): {PosterFileName}.
    bool Poster = false;
    // The page, its poster and its support files never replace a file: when a name is taken, the
    // page and poster take the next of "_1", "_2" ... together, and a support file is not copied.
    bool KeepExisting = false;
    // The page embeds the picture at the size a browser's video player shows it (the Flash
    // players show the stored pixels as they are).
    bool DisplayShape = false;
};

// "swf.htm" as HowToUseFlashSWF_<name>.htm.
const ExamplePageKind& SwfExamplePage();
// "flv.htm" as HowToUseFlashFLV_<name>.htm, "flv.xml" as <name>.xml, with the player movie and
// its start picture.
const ExamplePageKind& FlvExamplePage();
// "mp4.htm" as HowToUseVideoMP4_<name>.htm with the poster HowToUseVideoMP4_<name>.jpg; keeps
// existing files.
const ExamplePageKind& Mp4ExamplePage();
// "webm.htm" as HowToUseVideoWebM_<name>.htm, as the MP4 page.
const ExamplePageKind& WebmExamplePage();

// The page for an output: the kind whose extension the output has (the container it really is),
// else the kind of the format's name (any case); null when neither has a page.
const ExamplePageKind* ExamplePageFor(const std::string& format, const std::wstring& outputExt);

// Writes the kind's page (and settings file, poster) for the output; width and height are the
// output's picture as its header states it. Returns the page's path whether or not it was
// written; for a kind that keeps existing files, the path it was written to, or empty.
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
