/*
 * Drives the example-page writers against templates put into a temporary data folder, writes into
 * a second temporary folder, and compares the bytes read back. WriteSwfPage and WriteFlvPage fill
 * {Name} placeholders, which may carry a :url, :url:query or :code suffix. They end every line
 * with CR LF and return the page's path. The FLV writer also fills a settings XML and copies the
 * player and start frame beside the output. Later tests cover picking a page kind and the text
 * escapers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ExamplePage.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

// Reads in binary mode, so CR LF line ends reach the comparisons unchanged; a missing file gives
// an empty string.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ExamplePage : public ::testing::Test {
protected:
    // Both folders exist before each test, so the writers find their data folder and have
    // somewhere to write.
    ExamplePage()
    {
        std::filesystem::create_directories(data.path());
        std::filesystem::create_directories(out.path());
    }
    void Put(const char* name, const std::string& text) { std::ofstream(data.file(name), std::ios::binary) << text; }
    std::wstring Data() const { return SystemToWide(data.str()); }
    test::TempDir data;
    test::TempDir out;
};

TEST_F(ExamplePage, SwfPageFillsEveryPlaceholder)
{
    Put("swf.htm", "<p>{SwfFileName} {SwfFileName}</p>\n<embed src=\"{SwfFilePath}{SwfFileName}\" "
                   "width=\"{SwfWidth}\" height=\"{SwfHeight}\">\r\n{swfwidth}");
    // The page's name is the fixed prefix plus the output's stem and .htm. {SwfFilePath} is the
    // output folder with its trailing separator. {swfwidth}, in the wrong case, is left as
    // written.
    std::wstring page = WriteSwfPage(Data(), SystemToWide(out.file("clip.swf")), "320", "180");
    EXPECT_EQ(page, SystemToWide(out.file("HowToUseFlashSWF_clip.htm")));
    EXPECT_EQ(Slurp(out.file("HowToUseFlashSWF_clip.htm")),
              "<p>clip.swf clip.swf</p>\r\n<embed src=\"" + out.str() + "clip.swf\" width=\"320\" height=\"180\">\r\n"
              "{swfwidth}\r\n");
}

TEST_F(ExamplePage, FlvPageXmlAndSupportFiles)
{
    Put("flv.htm", "{FlvFilePath}{FlvFileName} {XmlFileName} {FlvWidth}x{FlvHeight}\n");
    Put("flv.xml", "<f n=\"{FlvFileName}\" w=\"{FlvWidth}\" h=\"{FlvHeight}\" x=\"{XmlFileName}\" p=\"{FlvFilePath}\"/>\n");
    Put("player_flv_maxi.swf", "FWS");
    Put("start_frame.jpg", "JPG");
    // Only the last extension is dropped, so my.clip.flv gives my.clip.htm and my.clip.xml.
    std::wstring page = WriteFlvPage(Data(), SystemToWide(out.file("my.clip.flv")), "640", "360");
    EXPECT_EQ(page, SystemToWide(out.file("HowToUseFlashFLV_my.clip.htm")));
    EXPECT_EQ(Slurp(out.file("HowToUseFlashFLV_my.clip.htm")), out.str() + "my.clip.flv my.clip.xml 640x360\r\n");
    // {XmlFileName} and {FlvFilePath} are not placeholders of the settings file.
    EXPECT_EQ(Slurp(out.file("my.clip.xml")),
              "<f n=\"my.clip.flv\" w=\"640\" h=\"360\" x=\"{XmlFileName}\" p=\"{FlvFilePath}\"/>\r\n");
    EXPECT_EQ(Slurp(out.file("player_flv_maxi.swf")), "FWS");
    EXPECT_EQ(Slurp(out.file("start_frame.jpg")), "JPG");
}

// The page's style goes into the page: a style.css of the user's beside the output stays as it was.
TEST_F(ExamplePage, StyleIsPutIntoThePageAndTheUsersStyleSheetIsKept)
{
    Put("swf.htm", "<style>\n{PageStyle}\n</style>\n");
    Put("flv.htm", "<style>{PageStyle}</style>");
    Put("style.css", "p > b { content: \"&\"; }\nh1 {}\n");
    std::ofstream(out.file("style.css")) << "the user's";
    WriteSwfPage(Data(), SystemToWide(out.file("a.swf")), "1", "2");
    WriteFlvPage(Data(), SystemToWide(out.file("b.flv")), "1", "2");
    EXPECT_EQ(Slurp(out.file("style.css")), "the user's");
    // Put in as it is, with the page's CR LF line ends.
    EXPECT_EQ(Slurp(out.file("HowToUseFlashSWF_a.htm")), "<style>\r\np > b { content: \"&\"; }\r\nh1 {}\r\n\r\n</style>\r\n");
    EXPECT_EQ(Slurp(out.file("HowToUseFlashFLV_b.htm")), "<style>p > b { content: \"&\"; }\r\nh1 {}\r\n</style>\r\n");
}

// Each name lands in text, as a link, as a link inside a query string (FlashVars), and as text
// inside code that the page shows.
TEST_F(ExamplePage, NamesAreEscapedForThePlaceTheyGo)
{
    // The plain name is escaped for HTML text. :url percent-encodes its UTF-8 bytes, and
    // :url:query encodes that result again, so % becomes %25. :code applies the HTML escape a
    // second time, so the page shows the escaped text. A dash that follows a dash becomes &#45;.
    Put("swf.htm", "{SwfFileName}|{SwfFileName:url}|{SwfFileName:url:query}|{SwfFileName:code}|{SwfWidth}");
    const struct {
        const char* name;
        const char* text;
        const char* url;
        const char* query;
        const char* code;
    } cases[] = {
        {"a b.swf", "a b.swf", "a%20b.swf", "a%2520b.swf", "a b.swf"},
        {"say \"hi\".swf", "say &quot;hi&quot;.swf", "say%20%22hi%22.swf", "say%2520%2522hi%2522.swf",
         "say &amp;quot;hi&amp;quot;.swf"},
        {"it's.swf", "it&#39;s.swf", "it%27s.swf", "it%2527s.swf", "it&amp;#39;s.swf"},
        {"R&D.swf", "R&amp;D.swf", "R%26D.swf", "R%2526D.swf", "R&amp;amp;D.swf"},
        {"#1.swf", "#1.swf", "%231.swf", "%25231.swf", "#1.swf"},
        {"100%.swf", "100%.swf", "100%25.swf", "100%2525.swf", "100%.swf"},
        {"<b>.swf", "&lt;b&gt;.swf", "%3Cb%3E.swf", "%253Cb%253E.swf", "&amp;lt;b&amp;gt;.swf"},
        {"Grüße.swf", "Grüße.swf", "Gr%C3%BC%C3%9Fe.swf", "Gr%25C3%25BC%25C3%259Fe.swf", "Grüße.swf"},
        {"a--b.swf", "a-&#45;b.swf", "a--b.swf", "a--b.swf", "a-&amp;#45;b.swf"},
        // A name that looks like a placeholder stays a name.
        {"{SwfWidth}.swf", "{SwfWidth}.swf", "%7BSwfWidth%7D.swf", "%257BSwfWidth%257D.swf", "{SwfWidth}.swf"},
    };
    for (const auto& c : cases) {
        // Utf8ToWide lets names such as Grüße arrive intact; the returned path is turned back to
        // the system form for reading.
        const std::wstring page = WriteSwfPage(Data(), Utf8ToWide(out.str() + c.name), "320", "240");
        EXPECT_EQ(Slurp(WideToSystem(page)),
                  std::string(c.text) + "|" + c.url + "|" + c.query + "|" + c.code + "|320\r\n") << c.name;
    }
}

// The output's own container picks the page; the format's name counts when the extension is
// none of the pages'; a format without a page gets none.
TEST(ExamplePageKinds, PageFollowsTheOutputsContainerThenTheFormatsName)
{
    const struct {
        const char* format;
        const wchar_t* ext;
        const ExamplePageKind* kind;
    } cases[] = {
        {"SWF", L".swf", &SwfExamplePage()},     {"FLV", L".flv", &FlvExamplePage()},
        {"SWF", L".flv", &FlvExamplePage()},     {"FLV", L".swf", &SwfExamplePage()},
        {"SWF", L".avi", &SwfExamplePage()},     {"FLV", L".avi", &FlvExamplePage()},
        {"MP4", L".mp4", &Mp4ExamplePage()},     {"FLV", L".MP4", &Mp4ExamplePage()},
        {"WebM", L".webm", &WebmExamplePage()},  {"webm", L".mkv", &WebmExamplePage()},
        {"MKV", L".mkv", nullptr},               {"", L"", nullptr},
    };
    // The extension decides first, in any case (.MP4 gives the MP4 page). Only for another
    // extension does the format name, also in any case, pick the page, so webm with .mkv gives
    // WebM.
    for (const auto& c : cases)
        EXPECT_EQ(ExamplePageFor(c.format, c.ext), c.kind) << c.format << " " << WideToSystem(c.ext);
    EXPECT_EQ(Mp4ExamplePage().PageName, L"HowToUseVideoMP4_");
    EXPECT_EQ(WebmExamplePage().PageName, L"HowToUseVideoWebM_");
}

TEST_F(ExamplePage, SettingsFileEscapesForXml)
{
    Put("flv.xml", "<!-- for {FlvFileName} -->\n<p v=\"{FlvFileName}\" u=\"{FlvFileName:url}\"/>\n");
    WriteFlvPage(Data(), Utf8ToWide(out.str() + "a--\"b\" & <c>.flv"), "1", "2");
    // In the XML the dash run is escaped too, so a name cannot end the comment early; :url works
    // on the raw name, not the escaped one.
    EXPECT_EQ(Slurp(out.file("a--\"b\" & <c>.xml")),
              "<!-- for a-&#45;&quot;b&quot; &amp; &lt;c&gt;.flv -->\r\n"
              "<p v=\"a-&#45;&quot;b&quot; &amp; &lt;c&gt;.flv\" u=\"a--%22b%22%20%26%20%3Cc%3E.flv\"/>\r\n");
}

TEST_F(ExamplePage, WhatIsNoPlaceholderStaysAsWritten)
{
    Put("swf.htm", "{SwfWidth:html} {SwfWidth:query:url} {SWFWIDTH} {Other} { SwfWidth} {SwfWidth {} {{SwfWidth}} "
                   "function f() { return {a: 1}; }");
    WriteSwfPage(Data(), SystemToWide(out.file("c.swf")), "7", "8");
    // Only exact names with the known suffixes are placeholders; in {{SwfWidth}} the inner one is,
    // so the outer braces stay round the 7.
    EXPECT_EQ(Slurp(out.file("HowToUseFlashSWF_c.htm")),
              "{SwfWidth:html} {SwfWidth:query:url} {SWFWIDTH} {Other} { SwfWidth} {SwfWidth {} {7} "
              "function f() { return {a: 1}; }\r\n");
}

TEST(ExamplePageText, MarkupEscapesControlCharactersAndDashRuns)
{
    EXPECT_EQ(EscapeMarkup("a\tb\nc\rd"), "a&#9;b&#10;c&#13;d");
    // Tab, LF and CR become numeric references, while other control bytes such as 0x01 and 0x7f
    // become the UTF-8 replacement character.
    EXPECT_EQ(EscapeMarkup(std::string("x\x01y\x7fz")), "x\xEF\xBF\xBDy\xEF\xBF\xBDz");
    EXPECT_EQ(EscapeMarkup("---"), "-&#45;&#45;");
    EXPECT_EQ(EscapeMarkup("é-"), "é-");
    EXPECT_EQ(PercentEncode("Az09-._~/ "), "Az09-._~%2F%20");
}

TEST_F(ExamplePage, MissingTemplatesWriteNothingButNameThePage)
{
    std::wstring swf = WriteSwfPage(Data(), SystemToWide(out.file("a.swf")), "1", "2");
    std::wstring flv = WriteFlvPage(Data(), SystemToWide(out.file("b.flv")), "1", "2");
    EXPECT_EQ(swf, SystemToWide(out.file("HowToUseFlashSWF_a.htm")));
    EXPECT_EQ(flv, SystemToWide(out.file("HowToUseFlashFLV_b.htm")));
    // With no template in the data folder, neither writer creates anything, not even the FLV
    // support files, yet both still return the page's path.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST_F(ExamplePage, OutputFolderIsCreatedOneLevel)
{
    Put("flv.htm", "{FlvWidth}");
    Put("start_frame.jpg", "JPG");
    // The output names a folder, new, that does not exist yet inside one that does. The writer
    // creates it and writes the page even without a flv.xml template.
    std::wstring page = WriteFlvPage(Data(), SystemToWide(out.file("new") + "/c.flv"), "7", "8");
    EXPECT_EQ(Slurp(WideToSystem(page)), "7\r\n");
    EXPECT_EQ(Slurp(out.file("new/start_frame.jpg")), "JPG");
}

}  // namespace
}  // namespace quorlane::core
