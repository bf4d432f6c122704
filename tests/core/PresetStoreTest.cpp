/*
 * Tests the preset store: building the ini file path for each format and kind, turning preset text
 * into numbers with defaults and units, and reading, writing, erasing, copying and finding named
 * sections in those files. The numeric rules are checked apart from any file. The file tests write
 * raw text into a temporary folder and read it back byte for byte, so they pin down both how text
 * is parsed and the exact layout that WritePreset produces. Section names match without regard to
 * case, while the file's own spelling is what gets listed and returned.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "MyUtils.h"
#include "PresetStore.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

using Names = std::vector<std::string>;

// The file is read in binary so that "\r\n" line ends survive, which lets the tests compare exact
// file contents.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PresetStore, FilePathsPerFormatAndKind)
{
    // Live gives "<format>Profile.ini", Working gives "<format>TemProfile.ini" and Default gives
    // "<format>ProfileDefault.ini". The format is trimmed (" FLV "), and a folder without a
    // trailing slash, such as "/x", gains one.
    const std::wstring folder = L"/opt/q/Data/Tamsvale/";
    EXPECT_EQ(PresetFilePath(folder, "SWF", PresetFileKind::Live), folder + L"SWFProfile.ini");
    EXPECT_EQ(PresetFilePath(folder, " FLV ", PresetFileKind::Working), folder + L"FLVTemProfile.ini");
    EXPECT_EQ(PresetFilePath(L"/x", "SWF", PresetFileKind::Default), L"/x/SWFProfileDefault.ini");
}

TEST(PresetStore, NumericRules)
{
    // A default TPresetText holds the default texts, which PresetNumbers turns into 320x240,
    // 400000, "25", 64000, 22050 and 1 channel.
    const struct {
        const char* what;
        TPresetText text;
        int width, height, videoBitrate;
        const char* frameRate;
        int audioBitrate, sampleRate, channels;
    } cases[] = {
        {"defaults", TPresetText{}, 320, 240, 400000, "25", 64000, 22050, 1},
        {"frame rate 15fps", {"640", "480", "760000", "15fps", "128kbps", "44100HZ", "Stereo"},
         640, 480, 760000, "15", 128000, 44100, 2},
        {"frame rate without unit", {"320", "240", "1", "30", "16kbps", "11025HZ", "Mono"}, 320, 240, 1, "", 16000, 11025, 1},
        {"frame rate unit in capitals", {"320", "240", "1", "30FPS", "16kbps", "11025HZ", "Mono"}, 320, 240, 1, "", 16000, 11025, 1},
        {"fractional frame rate kept as text", {"320", "240", "1", "12.5fps", "16kbps", "11025HZ", "Mono"}, 320, 240, 1, "12.5", 16000, 11025, 1},
        {"Stereo with blanks", {"320", "240", "1", "", "16kbps", "11025HZ", " Stereo "}, 320, 240, 1, "", 16000, 11025, 2},
        {"stereo in lower case", {"320", "240", "1", "", "16kbps", "11025HZ", "stereo"}, 320, 240, 1, "", 16000, 11025, 1},
        {"audio bitrate without unit", {"320", "240", "1", "", "96", "11025HZ", "x"}, 320, 240, 1, "", 96000, 11025, 1},
    };
    for (const auto& c : cases) {
        TPresetValues v = PresetNumbers("P", c.text);
        EXPECT_EQ(v.Width, c.width) << c.what;
        EXPECT_EQ(v.Height, c.height) << c.what;
        EXPECT_EQ(v.VideoBitrate, c.videoBitrate) << c.what;
        EXPECT_EQ(v.FrameRate, c.frameRate) << c.what;
        EXPECT_EQ(v.AudioBitrate, c.audioBitrate) << c.what;
        EXPECT_EQ(v.SampleRate, c.sampleRate) << c.what;
        EXPECT_EQ(v.Channels, c.channels) << c.what;
    }
}

// Each case replaces one field of the default text. PresetNumbers must throw a PresetError that
// quotes the preset name, the key and the value. "9999999kbps" fails because 9999999 times 1000 is
// about 10 billion, which is past the int range of about 2.1 billion.
TEST(PresetStore, ValueThatIsNoNumberNamesPresetAndKey)
{
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"Width", "abc"},          {"Width", "12.5"},           {"Height", ""},
        {"Height", "-240"},        {"Video Bitrate", "400 000"}, {"Video Bitrate", "99999999999"},
        {"Audio Bitrate", "x64kbps"}, {"Audio Bitrate", "9999999kbps"}, {"Sample Rate", "22050hz"},
        {"Sample Rate", "HZ"},
    };
    for (const auto& c : cases) {
        TPresetText t;
        std::string key = c.key;
        if (key == "Width") t.Width = c.value;
        if (key == "Height") t.Height = c.value;
        if (key == "Video Bitrate") t.VideoBitrate = c.value;
        if (key == "Audio Bitrate") t.AudioBitrate = c.value;
        if (key == "Sample Rate") t.SampleRate = c.value;
        try {
            PresetNumbers("Web 320x240", t);
            ADD_FAILURE() << c.key << "=" << c.value << " was accepted";
        } catch (const PresetError& e) {
            std::string text = e.what();
            EXPECT_NE(text.find("\"Web 320x240\""), std::string::npos) << text;
            EXPECT_NE(text.find(std::string("\"") + c.key + "\""), std::string::npos) << text;
            EXPECT_NE(text.find(std::string("\"") + c.value + "\""), std::string::npos) << text;
        }
    }
}

class PresetFile : public ::testing::Test {
protected:
    // The store takes wide paths, so the temporary file's path is converted first.
    std::wstring File(const char* name) const { return SystemToWide(dir.file(name)); }
    void Put(const char* name, const std::string& text) const { std::ofstream(dir.file(name), std::ios::binary) << text; }
    test::TempDir dir;
};

// A missing key reads its own default, the section lookup ignores case ("only width"), and a
// missing section reads every default. An absent file gives the caller's default value and an
// empty list of presets.
TEST_F(PresetFile, MissingKeysAndSectionsReadTheirDefaults)
{
    Put("p.ini", "[Only Width]\nWidth=176\n[No Channels]\nWidth=320\nHeight=240\nVideo Bitrate=200000\n"
                 "Frame Rate=15fps\nAudio Bitrate=32kbps\nSample Rate=22050HZ\n");
    TPresetValues noChannels = LoadPresetValues(File("p.ini"), "No Channels");
    EXPECT_EQ(noChannels.Channels, 1);
    EXPECT_EQ(noChannels.FrameRate, "15");
    TPresetValues onlyWidth = LoadPresetValues(File("p.ini"), "only width");
    EXPECT_EQ(onlyWidth.Width, 176);
    EXPECT_EQ(onlyWidth.Height, 240);
    EXPECT_EQ(onlyWidth.AudioBitrate, 64000);
    TPresetValues missing = LoadPresetValues(File("p.ini"), "Nope");
    EXPECT_EQ(missing.Width, 320);
    EXPECT_EQ(missing.SampleRate, 22050);
    EXPECT_EQ(ReadPresetValue(File("absent.ini"), "A", "Width", "d"), "d");
    EXPECT_TRUE(ListPresets(File("absent.ini")).empty());
}

// Writing "FIRST" replaces the existing "First" section in place and keeps the file's spelling. A
// new name is appended after the others. Each section is written with all seven keys in a fixed
// order and "\r\n" line ends, and sections are separated by a blank line.
TEST_F(PresetFile, WriteAppendsNewPresetsLastInKeyOrder)
{
    Put("p.ini", "[First]\r\nWidth=160\r\n");
    TPresetText t;
    t.Width = "480";
    t.Channels = "Stereo";
    WritePreset(File("p.ini"), "Second", t);
    WritePreset(File("p.ini"), "FIRST", TPresetText{});
    EXPECT_EQ(ListPresets(File("p.ini")), (Names{"First", "Second"}));
    EXPECT_EQ(ReadPreset(File("p.ini"), "second").Channels, "Stereo");
    EXPECT_EQ(ReadPresetValue(File("p.ini"), "First", "Width", ""), "320");
    EXPECT_EQ(Slurp(dir.file("p.ini")),
              "[First]\r\nWidth=320\r\nHeight=240\r\nVideo Bitrate=400000\r\nFrame Rate=25fps\r\n"
              "Audio Bitrate=64kbps\r\nSample Rate=22050HZ\r\nChannels=Mono\r\n\r\n"
              "[Second]\r\nWidth=480\r\nHeight=240\r\nVideo Bitrate=400000\r\nFrame Rate=25fps\r\n"
              "Audio Bitrate=64kbps\r\nSample Rate=22050HZ\r\nChannels=Stereo\r\n");
}

// A name that is empty, blank, padded, or holds a bracket, "=" or a line break is refused both by
// PresetNameProblem and by WritePreset, and the file must stay byte-identical. Colons,
// parentheses, semicolons and non-ASCII letters are allowed.
TEST_F(PresetFile, NamesTheFileCannotHoldAreRefused)
{
    Put("p.ini", "[A]\r\nWidth=1\r\n");
    const char* bad[] = {"", "   ", "a[b", "a]b", "[x]", "w=1", "two\nlines", "cr\rname", " padded", "padded "};
    for (const char* name : bad) {
        EXPECT_FALSE(PresetNameProblem(name).empty()) << name;
        EXPECT_THROW(WritePreset(File("p.ini"), name, TPresetText{}), PresetError) << name;
    }
    EXPECT_EQ(Slurp(dir.file("p.ini")), "[A]\r\nWidth=1\r\n");
    for (const char* name : {"Web 320x240", "16:9 (640x360)", "a;b", "Ä"})
        EXPECT_EQ(PresetNameProblem(name), "") << name;
}

// ErasePreset returns true only for the first erase of a section, and it matches without case.
// CopyPresetFile overwrites a destination that already exists; a missing source returns false and
// leaves the destination as it was.
TEST_F(PresetFile, EraseAndCopy)
{
    Put("p.ini", "[A]\nWidth=1\n[B]\nWidth=2\nHeight=3\n[C]\nWidth=4\n");
    EXPECT_TRUE(ErasePreset(File("p.ini"), "b"));
    EXPECT_FALSE(ErasePreset(File("p.ini"), "b"));
    EXPECT_EQ(ListPresets(File("p.ini")), (Names{"A", "C"}));
    EXPECT_EQ(ReadPresetValue(File("p.ini"), "B", "Height", "gone"), "gone");

    EXPECT_TRUE(CopyPresetFile(File("p.ini"), File("copy.ini")));
    EXPECT_EQ(Slurp(dir.file("copy.ini")), Slurp(dir.file("p.ini")));
    Put("copy.ini", "[Z]\n");
    EXPECT_TRUE(CopyPresetFile(File("p.ini"), File("copy.ini")));
    EXPECT_EQ(ListPresets(File("copy.ini")), (Names{"A", "C"}));
    EXPECT_FALSE(CopyPresetFile(File("absent.ini"), File("copy.ini")));
    EXPECT_EQ(ListPresets(File("copy.ini")), (Names{"A", "C"}));
}

// A hit returns the file's own spelling. A miss writes an error that quotes the asked name and
// lists the present names in file order, and an absent file's error names that file.
TEST_F(PresetFile, FindPresetAnswersTheFilesSpellingOrTheNamesItHas)
{
    Put("p.ini", "[Web Small]\nWidth=1\n[TV 640x480]\nWidth=2\n");
    std::string found, error;
    EXPECT_TRUE(FindPreset(File("p.ini"), "web small", found, error));
    EXPECT_EQ(found, "Web Small");
    EXPECT_FALSE(FindPreset(File("p.ini"), "Huge", found, error));
    EXPECT_NE(error.find("\"Huge\""), std::string::npos) << error;
    EXPECT_NE(error.find("Web Small"), std::string::npos) << error;
    EXPECT_NE(error.find("TV 640x480"), std::string::npos) << error;
    EXPECT_LT(error.find("Web Small"), error.find("TV 640x480"));
    EXPECT_FALSE(FindPreset(File("absent.ini"), "Web Small", found, error));
    EXPECT_NE(error.find("absent.ini"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorlane::core
