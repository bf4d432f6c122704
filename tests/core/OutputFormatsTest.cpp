// The formats table and what a row gives a task: names in any case, the preset rules of the web
// formats (quality or bit rate, "source" sizes) and the output options a row's preset becomes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "IniFile.h"
#include "MyUtils.h"
#include "OutputFormats.h"
#include "OutputNaming.h"
#include "TaskOptions.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

// Throws with the name, so a missing row fails the test readably instead of dereferencing null.
const OutputFormat& Row(const char* name)
{
    const OutputFormat* format = FindOutputFormat(name);
    if (!format) throw std::runtime_error(std::string("no format ") + name);
    return *format;
}

TEST(OutputFormats, NamesInAnyCaseExtensionsAndFiles)
{
    // The table's rows in their order, joined by the given separator.
    EXPECT_EQ(OutputFormatNames("|"), "SWF|FLV|MP4|WebM");
    const struct {
        const char* typed;
        const char* name;  // nullptr: none
        const wchar_t* ext;
    } cases[] = {
        {"SWF", "SWF", L".swf"},   {" flv ", "FLV", L".flv"}, {"mp4", "MP4", L".mp4"},
        {"WEBM", "WebM", L".webm"}, {"ogg", nullptr, L".ogg"}, {"", nullptr, L"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const OutputFormat* format = FindOutputFormat(c.typed);
        // ASSERT ends the whole test on a mismatch, so format is only read when its presence
        // matched.
        ASSERT_EQ(format != nullptr, c.name != nullptr);
        if (format) EXPECT_EQ(format->Name, c.name);
        // Naming takes the table's extension; a name outside it keeps the old rule.
        EXPECT_EQ(OutputExtFor(c.typed), c.ext);
    }
    // The file name joins the folder as given with the row's name: "Profile" for the live file and
    // "ProfileDefault" for the default one.
    EXPECT_EQ(FormatPresetFile(L"/d/", Row("webm"), PresetFileKind::Live), L"/d/WebMProfile.ini");
    EXPECT_EQ(FormatPresetFile(L"/d/", Row("mp4"), PresetFileKind::Default), L"/d/MP4ProfileDefault.ini");
}

// The new keys and "source" by each format's rules; the Flash formats read as they always did.
TEST(OutputFormats, PresetRulesOfEachFormat)
{
    // Video Bitrate is fixed at 800000, so the cases differ only in size, rate control and
    // quality.
    auto text = [](const char* w, const char* h, const char* control, const char* quality) {
        TPresetText t;
        t.Width = w;
        t.Height = h;
        t.VideoBitrate = "800000";
        t.RateControl = control;
        t.Quality = quality;
        return t;
    };
    const struct {
        const char* what;
        const char* format;
        TPresetText text;
        bool source;
        int width, videoBitrate, quality;
        const char* error;  // part of the refusal; nullptr: accepted
    } cases[] = {
        {"quality mode", "MP4", text("1280", "720", "Quality", "23"), false, 1280, -1, 23, nullptr},
        {"bit rate mode", "WebM", text("640", "360", "Bitrate", "x"), false, 640, 800000, -1, nullptr},
        {"source size", "MP4", text("source", " source ", "Quality", "20"), true, 0, -1, 20, nullptr},
        {"highest VP9 quality", "WebM", text("2", "2", "Quality", "63"), false, 2, -1, 63, nullptr},
        {"Flash keys ignored by SWF", "SWF", text("320", "240", "Quality", "23"), false, 320, 800000, -1, nullptr},
        {"one side source", "MP4", text("source", "720", "Quality", "23"), false, 0, 0, 0,
         "has \"source\" for only one of \"Width\" and \"Height\""},
        {"source in a Flash preset", "FLV", text("source", "source", "", ""), false, 0, 0, 0,
         "\"Width\" that is not a whole number: \"source\""},
        {"rate control in other capitals", "MP4", text("320", "240", "quality", "23"), false, 0, 0, 0,
         "\"Rate Control\" that is neither \"Quality\" nor \"Bitrate\": \"quality\""},
        {"x264 quality out of range", "MP4", text("320", "240", "Quality", "52"), false, 0, 0, 0,
         "\"Quality\" above 51"},
        {"quality no number", "WebM", text("320", "240", "Quality", "3.5"), false, 0, 0, 0,
         "\"Quality\" that is not a whole number: \"3.5\""},
    };
    // The accepted cases show the mode rule. Quality leaves the video bit rate at -1, while
    // Bitrate leaves the quality at -1 and ignores "x" as a quality. "source" on both sides gives
    // width 0 with SourceSize set, and SWF reads neither new key. The quality bounds differ by
    // format: 52 is refused for MP4, while 63 is accepted for WebM. "Rate Control" must match with
    // its exact capitals.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused preset is expected to throw PresetError; returning at all counts as a failure.
        if (c.error) {
            try {
                // Row is called inside the try, so a missing row throws runtime_error past this
                // catch and ends the test with an exception.
                PresetNumbers("P", c.text, Row(c.format).Presets);
                ADD_FAILURE() << "accepted";
            } catch (const PresetError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
                // Every refusal names the preset at the start of its message.
                EXPECT_EQ(std::string(e.what()).rfind("The preset \"P\" has", 0), 0u) << e.what();
            }
            continue;
        }
        const TPresetValues v = PresetNumbers("P", c.text, Row(c.format).Presets);
        EXPECT_EQ(v.SourceSize, c.source);
        EXPECT_EQ(v.Width, c.width);
        EXPECT_EQ(v.VideoBitrate, c.videoBitrate);
        EXPECT_EQ(v.Quality, c.quality);
    }
}

// A key missing from a web preset reads as the format's default, not as the Flash 320x240.
TEST(OutputFormats, MissingKeysReadTheFormatsDefaults)
{
    test::TempDir dir;
    const std::wstring file = SystemToWide(dir.file("p.ini"));
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // read.
    std::ofstream(dir.file("p.ini")) << "[Bare]\nWidth=640\n";
    // Only Width is in the section, so every other value comes from the row's defaults, which
    // differ by format. MP4 gives 720 rows and quality 23, WebM gives quality 32, and SWF gives
    // the Flash 240 rows, bit rate 400000 and no quality.
    const TPresetValues mp4 = LoadPresetValues(file, "Bare", Row("MP4").Presets);
    EXPECT_EQ(mp4.Width, 640);
    EXPECT_EQ(mp4.Height, 720);
    EXPECT_EQ(mp4.Quality, 23);
    EXPECT_EQ(mp4.FrameRate, "");  // the source's
    EXPECT_EQ(mp4.AudioBitrate, 128000);
    EXPECT_EQ(mp4.SampleRate, 48000);
    EXPECT_EQ(mp4.Channels, 2);
    EXPECT_EQ(LoadPresetValues(file, "Bare", Row("WebM").Presets).Quality, 32);
    const TPresetValues swf = LoadPresetValues(file, "Bare", Row("SWF").Presets);
    EXPECT_EQ(swf.Height, 240);
    EXPECT_EQ(swf.Quality, -1);
    EXPECT_EQ(swf.VideoBitrate, 400000);
}

// A Flash preset is written with its seven keys only, byte for byte as before; the two new keys
// come after them when a format has them.
TEST(OutputFormats, NewKeysAreWrittenOnlyWhenGiven)
{
    test::TempDir dir;
    const std::wstring file = SystemToWide(dir.file("p.ini"));
    TPresetText flash;
    // A default-constructed TPresetText holds the Flash values seen in the expected bytes.
    WritePreset(file, "Flash", flash);
    // The MP4 row's defaults carry the two new keys and a "source" frame rate; only the size is
    // changed to "source" here.
    TPresetText web = Row("MP4").Presets.Defaults;
    web.Width = web.Height = "source";
    WritePreset(file, "Web", web);
    std::ifstream in(dir.file("p.ini"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Lines end in CRLF and sections are separated by one blank line, with none after the last
    // section.
    EXPECT_EQ(bytes.str(),
              "[Flash]\r\nWidth=320\r\nHeight=240\r\nVideo Bitrate=400000\r\nFrame Rate=25fps\r\n"
              "Audio Bitrate=64kbps\r\nSample Rate=22050HZ\r\nChannels=Mono\r\n\r\n"
              "[Web]\r\nWidth=source\r\nHeight=source\r\nVideo Bitrate=2500000\r\nFrame Rate=source\r\n"
              "Audio Bitrate=128kbps\r\nSample Rate=48000HZ\r\nChannels=Stereo\r\nRate Control=Quality\r\n"
              "Quality=23\r\n");
    // Round trip: a size written as "source" reads back as SourceSize.
    EXPECT_EQ(PresetNumbers("Web", ReadPreset(file, "Web", Row("MP4").Presets), Row("MP4").Presets).SourceSize, true);
}

// What a row's preset becomes for the task: codecs and container, the frame with bands that keep
// the picture's shape, or the source's size; quality as "crf=N" without a bit rate.
TEST(OutputFormats, TaskOptionsOfARow)
{
    // SourceSize follows a zero width, matching how PresetNumbers reads a "source" size.
    auto values = [](int w, int h, int bitrate, int quality, const char* fps) {
        TPresetValues v;
        v.Width = w;
        v.Height = h;
        v.SourceSize = w == 0;
        v.VideoBitrate = bitrate;
        v.Quality = quality;
        v.FrameRate = fps;
        v.AudioBitrate = 128000;
        v.SampleRate = 48000;
        v.Channels = 2;
        return v;
    };
    const struct {
        const char* what;
        const char* format;
        TPresetValues preset;
        double aspect;
        const wchar_t* ext;
        const char* container;
        const char* videoCodec;
        const char* audioCodec;
        const char* frameSize;
        int padTop, padLeft;
        int videoBitrate;
        const char* frameRate;
        const char* extra;
    } cases[] = {
        {"4:3 into 720p: bands left and right", "MP4", values(1280, 720, -1, 23, ""), 4.0 / 3, L".mp4", "mp4",
         "libx264", "aac", "960x720", -1, 160, -1, "", "crf=23"},
        {"wide into 480p: no bands", "WebM", values(854, 480, -1, 33, ""), 1.78, L".webm", "webm", "libvpx-vp9",
         "libopus", "854x480", -1, -1, -1, "", "crf=33"},
        {"4:3 into a 854x480 phone frame", "MP4", values(854, 480, -1, 23, ""), 1.33, L".mp4", "mp4", "libx264",
         "aac", "638x480", -1, 108, -1, "", "crf=23"},
        {"scope into 1080p: bands above and below", "MP4", values(1920, 1080, -1, 23, ""), 2.39, L".mp4", "mp4",
         "libx264", "aac", "1920x804", 138, -1, -1, "", "crf=23"},
        {"bit rate, fixed frame rate", "WebM", values(640, 360, 500000, -1, "30"), 1.78, L".webm", "webm",
         "libvpx-vp9", "libopus", "640x360", -1, -1, 500000, "30", ""},
        {"same as source: no size, no bands", "MP4", values(0, 0, -1, 23, ""), 4.0 / 3, L".mp4", "mp4", "libx264",
         "aac", "", -1, -1, -1, "", "crf=23"},
        {"another extension names its container", "MP4", values(640, 360, -1, 23, ""), 1.78, L".mkv", "",
         "libx264", "aac", "640x360", -1, -1, -1, "", "crf=23"},
        {"SWF as designed", "SWF", values(320, 240, 400000, -1, "25"), 1.78, L".swf", "swf", "flv", "libmp3lame",
         "320x180", 30, -1, 400000, "25", ""},
    };
    // Bands come from the row's frame and the aspect. 4:3 into 1280x720 gives 720 × 4/3 = 960
    // columns and bands of (1280 − 960)/2 = 160. 2.39 into 1920x1080 gives 1920/2.39 ≈ 803 rows,
    // kept at 804 so each band is an even 138. A zero size sets no frame and no bands, and an
    // extension outside the table leaves the container empty. Quality mode sets no bit rate but
    // adds "crf=N".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TOutputOptions o;
        ApplyFormatOptions(Row(c.format), c.preset, c.aspect, c.ext, o);
        EXPECT_EQ(o.Format, c.container);
        EXPECT_EQ(o.VideoCodec, c.videoCodec);
        EXPECT_EQ(o.AudioCodec, c.audioCodec);
        // Subtitles are off for every row.
        EXPECT_TRUE(o.SubtitleDisable);
        EXPECT_EQ(o.FrameSize, c.frameSize);
        EXPECT_EQ(o.PadTop, c.padTop);
        // The bands are symmetric in every case, so one expected value serves both sides.
        EXPECT_EQ(o.PadBottom, c.padTop);
        EXPECT_EQ(o.PadLeft, c.padLeft);
        EXPECT_EQ(o.PadRight, c.padLeft);
        EXPECT_EQ(o.VideoBitrate, c.videoBitrate);
        EXPECT_EQ(o.FrameRate, c.frameRate);
        EXPECT_EQ(o.ExtraOptions, c.extra);
        EXPECT_EQ(o.AudioBitrate, 128000);
        EXPECT_EQ(o.AudioSampleRate, 48000);
        EXPECT_EQ(o.AudioChannels, 2);
    }
}

}  // namespace
}  // namespace quorlane::core
