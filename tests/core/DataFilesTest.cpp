/*
 * Checks the data shipped under QUORLANE_DATA_DIR: the SWF and FLV preset files, the page
 * templates and their placeholders, the pages written for an output whose name needs escaping, and
 * the click sound's WAV header. Slurp reads whole files. ValueAfter, Unescape and PercentDecode
 * undo the pages' quoting one layer at a time, so that the result can be compared with the raw
 * name.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <map>
#include <sstream>

#include "ExamplePage.h"
#include "MyUtils.h"
#include "PresetStore.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

// Other paths are built by appending to it, so it is expected to end with a slash.
const std::string Data = QUORLANE_DATA_DIR;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DataFiles, ShippedPresetsAreUsable)
{
    // The only values allowed for each preset field.
    const std::set<std::string> videoRates = {"100000", "200000", "300000", "400000", "500000", "600000",
                                              "760000", "800000", "1000000", "1600000", "2000000", "2500000"};
    const std::set<std::string> frameRates = {"1fps", "2fps", "3fps", "4fps", "5fps", "10fps",
                                              "12fps", "15fps", "20fps", "25fps", "30fps"};
    const std::set<std::string> audioRates = {"16kbps", "32kbps", "48kbps", "64kbps", "80kbps",
                                              "96kbps", "112kbps", "128kbps", "160kbps", "256kbps"};
    const std::set<std::string> sampleRates = {"11025HZ", "22050HZ", "44100HZ"};
    for (const char* format : {"SWF", "FLV"}) {
        // The live preset file must be byte for byte the factory default.
        const std::wstring live = PresetFilePath(SystemToWide(Data + "Tamsvale/"), format, PresetFileKind::Live);
        const std::wstring factory = PresetFilePath(SystemToWide(Data + "Tamsvale/"), format, PresetFileKind::Default);
        EXPECT_EQ(Slurp(WideToSystem(live)), Slurp(WideToSystem(factory))) << format;
        std::vector<std::string> names = ListPresets(live);
        ASSERT_GE(names.size(), 4u) << format;
        bool wide = false, small = false, large = false;
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(format) + " " + name);
            // An empty problem string means the name is accepted.
            EXPECT_EQ(PresetNameProblem(name), "");
            TPresetText t = ReadPreset(live, name);
            TPresetValues v = PresetNumbers(name, t);  // throws on a value that is no number
            EXPECT_EQ(v.Width % 2, 0);
            EXPECT_EQ(v.Height % 2, 0);
            EXPECT_LE(v.Width, 640);
            EXPECT_LE(v.Height, 480);
            EXPECT_TRUE(videoRates.count(t.VideoBitrate));
            EXPECT_TRUE(frameRates.count(t.FrameRate));
            EXPECT_TRUE(audioRates.count(t.AudioBitrate));
            EXPECT_TRUE(sampleRates.count(t.SampleRate));
            EXPECT_TRUE(t.Channels == "Mono" || t.Channels == "Stereo");
            // More pixels never get fewer bits.
            EXPECT_GE(v.VideoBitrate, v.Width * v.Height);
            // 320x180 counts as 16:9: 320*9 = 2880 = 180*16.
            wide = wide || v.Width * 9 == v.Height * 16;
            small = small || v.Width <= 176;
            large = large || (v.Width == 640 && v.Height == 480);
        }
        EXPECT_TRUE(wide && small && large) << format;
        // Conversions without --preset take the first: an everyday 320x240.
        TPresetValues first = LoadPresetValues(live, names.front());
        EXPECT_EQ(first.Width, 320);
        EXPECT_EQ(first.Height, 240);
    }
}

TEST(DataFiles, TemplatesHoldTheirPlaceholders)
{
    const struct {
        const char* file;
        std::vector<const char*> placeholders;
    } cases[] = {
        {"swf.htm", {"{SwfFileName}", "{SwfFilePath}", "{SwfWidth}", "{SwfHeight}"}},
        {"flv.htm", {"{FlvFileName}", "{FlvFilePath}", "{XmlFileName}", "{FlvWidth}", "{FlvHeight}"}},
        {"flv.xml", {"{FlvFileName}", "{FlvWidth}", "{FlvHeight}"}},
        {"mp4.htm", {"{Mp4FileName}", "{Mp4FilePath}", "{Mp4Width}", "{Mp4Height}", "{PosterFileName:url}"}},
        {"webm.htm", {"{WebMFileName}", "{WebMFilePath}", "{WebMWidth}", "{WebMHeight}", "{PosterFileName:url}"}},
    };
    for (const auto& c : cases) {
        std::string text = Slurp(Data + "Tamsvale/" + c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        // Each missing placeholder is reported with its file.
        for (const char* p : c.placeholders) EXPECT_NE(text.find(p), std::string::npos) << c.file << " " << p;
    }
    EXPECT_FALSE(Slurp(Data + "Tamsvale/style.css").empty());
}

// The quoted value that follows `before` in `text`.
std::string ValueAfter(const std::string& text, const std::string& before)
{
    const size_t at = text.find(before);
    // A marker that is not found returns a readable string instead of throwing, so the failing
    // EXPECT shows what was absent. Without a closing quote, the value runs to the end.
    if (at == std::string::npos) return "(missing " + before + ")";
    const size_t start = at + before.size();
    return text.substr(start, text.find('"', start) - start);
}

// One level of markup undone, as a browser reads it: "&amp;lt;" becomes "&lt;".
std::string Unescape(const std::string& text)
{
    const std::pair<std::string, char> entities[] = {
        {"&quot;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#45;", '-'}, {"&amp;", '&'}};
    std::string out;
    // Scans left to right and consumes each entity once, so "&amp;lt;" gives "&" and then copies
    // "lt;" as it stands.
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : entities)
            if (text.compare(i, entity.size(), entity) == 0) {
                out += c;
                i += entity.size();
                replaced = true;
                break;
            }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "%20" becomes a space. A % without two hex digits after it is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The shipped pages and the player's settings link the output under any name, and the page
// brings its own style instead of a style.css beside the output.
TEST(DataFiles, ShippedPagesLinkTheOutputWhateverItsName)
{
    test::TempDir out;
    // A space, &, quotes, #, %, <, ü, > and "--", which need escaping in markup, URLs and XML
    // comments.
    const std::string name = "a b&'\"#%<ü>--x";
    const std::wstring data = Utf8ToWide(Data + "Tamsvale/");
    const std::string swf = Slurp(WideToSystem(WriteSwfPage(data, Utf8ToWide(out.str() + name + ".swf"), "320", "240")));
    const std::string flv = Slurp(WideToSystem(WriteFlvPage(data, Utf8ToWide(out.str() + name + ".flv"), "320", "240")));
    const std::string xml = Slurp(out.str() + name + ".xml");

    EXPECT_EQ(PercentDecode(Unescape(ValueAfter(swf, "data=\""))), name + ".swf");
    EXPECT_EQ(PercentDecode(Unescape(ValueAfter(swf, "<param name=\"movie\" value=\""))), name + ".swf");
    std::map<std::string, std::string> vars;
    std::istringstream flashVars(Unescape(ValueAfter(flv, "<param name=\"FlashVars\" value=\"")));
    for (std::string pair; std::getline(flashVars, pair, '&');)
        vars[pair.substr(0, pair.find('='))] = PercentDecode(PercentDecode(pair.substr(pair.find('=') + 1)));
    EXPECT_EQ(vars["flv"], name + ".flv");
    EXPECT_EQ(vars["config"], name + ".xml");
    EXPECT_EQ(vars["width"], "320");
    EXPECT_EQ(PercentDecode(Unescape(ValueAfter(xml, "<param name=\"flv\" value=\""))), name + ".flv");
    // The first "--" after "<!--" must be the one in "-->", so the name's own "--" has been
    // escaped inside the comment.
    EXPECT_EQ(xml.find("--", xml.find("<!--") + 4), xml.find("-->"));  // a well-formed comment

    const std::string style = Slurp(Data + "Tamsvale/style.css");
    // Neither page may link style.css. Each must hold the file's first line inline.
    for (const std::string* page : {&swf, &flv}) {
        EXPECT_EQ(page->find("style.css\""), std::string::npos);
        EXPECT_NE(page->find(style.substr(0, style.find('\n'))), std::string::npos);
        EXPECT_EQ(page->find("<b>" + name), std::string::npos);  // no raw name in the text either
    }
    EXPECT_FALSE(std::filesystem::exists(out.str() + "style.css"));
}

// The video pages link the output and its poster under any name, and the code they show, once
// copied from the page, links them too and names the output as text.
TEST(DataFiles, ShippedVideoPagesLinkTheOutputAndShowWorkingCode)
{
    test::TempDir out;
    const std::string name = "a b&'\"#%<ü>--x";
    const std::wstring data = Utf8ToWide(Data + "Tamsvale/");
    const struct {
        const ExamplePageKind& kind;
        const char* ext;
        const char* type;
    } cases[] = {{Mp4ExamplePage(), ".mp4", "video/mp4"}, {WebmExamplePage(), ".webm", "video/webm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string video = name + c.ext;
        const std::string page = Slurp(WideToSystem(WriteExamplePage(c.kind, data, Utf8ToWide(out.str() + video), "320", "180")));
        ASSERT_FALSE(page.empty());
        // The poster is named from the page kind's PageName, the output name and .jpg, and must be
        // a copy of start_frame.jpg.
        const std::string poster = WideToUtf8(c.kind.PageName) + name + ".jpg";
        EXPECT_EQ(Slurp(out.str() + poster), Slurp(Data + "Tamsvale/start_frame.jpg"));  // no picture in a missing file

        EXPECT_EQ(PercentDecode(Unescape(ValueAfter(page, "<source src=\""))), video);
        EXPECT_EQ(PercentDecode(Unescape(ValueAfter(page, "poster=\""))), poster);
        EXPECT_EQ(ValueAfter(page, "type=\""), c.type);
        EXPECT_NE(page.find("width=\"320\" height=\"180\""), std::string::npos);
        EXPECT_EQ(page.find("<b>" + name), std::string::npos);

        // The code as the browser shows it: the page's markup undone once.
        const size_t start = page.find("<pre id=\"page-code\">");
        ASSERT_NE(start, std::string::npos);
        const std::string shown = page.substr(start, page.find("</pre>", start) - start);
        EXPECT_EQ(shown.find('<', 1), std::string::npos);  // all of it text
        const std::string code = Unescape(shown.substr(shown.find('>') + 1));
        EXPECT_EQ(PercentDecode(ValueAfter(code, "<source src=\"")), video);
        EXPECT_EQ(PercentDecode(ValueAfter(code, "poster=\"")), poster);
        EXPECT_EQ(PercentDecode(ValueAfter(code, "<a href=\"")), video);
        // 11 is the length of "\">Download ".
        const size_t link = code.find("\">Download ") + 11;
        EXPECT_EQ(Unescape(code.substr(link, code.find("</a>") - link)), video);
        EXPECT_EQ(code.find(name), std::string::npos);  // the name in the code is escaped too
    }
}

uint32_t Le(const std::string& s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

TEST(DataFiles, ClickIsAShortWave)
{
    std::string wav = Slurp(Data + "click_22.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its first 8 bytes.
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le(wav, 20, 2), 1u);      // PCM
    EXPECT_EQ(Le(wav, 22, 2), 1u);      // mono
    EXPECT_EQ(Le(wav, 24, 4), 22050u);  // the "22" of its name
    EXPECT_EQ(Le(wav, 34, 2), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    const uint32_t bytes = Le(wav, 40, 4);
    // The data chunk must fill everything after the 44-byte header, leaving no room for other
    // chunks.
    ASSERT_EQ(bytes, wav.size() - 44);
    // 16-bit mono samples: 4410 bytes are 2205 samples, or 0.1 s.
    const double seconds = bytes / 2 / 22050.0;
    EXPECT_GT(seconds, 0.03);
    EXPECT_LT(seconds, 0.5);
    int peak = 0;
    // Reads signed 16-bit samples. The i + 1 bound skips a trailing odd byte.
    for (size_t i = 44; i + 1 < wav.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int16_t>(Le(wav, i, 2))));
    EXPECT_GT(peak, 8000);   // audible
    EXPECT_LT(peak, 32767);  // not clipped
}

}  // namespace
}  // namespace quorlane::core
