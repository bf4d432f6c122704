/*
 * Tests reading and writing four settings through a MapSettingsStorage. They cover defaults for
 * missing keys, the values that turn an option off, an unavailable store, and a round trip of
 * every combination of the three flags.
 */
#include <gtest/gtest.h>

#include "Configuration.h"

namespace quorlane::core {
namespace {

TEST(Configuration, ReadRules)
{
    // desk is the output path that ReadConfiguration falls back on when OutPath is missing or
    // empty.
    const std::wstring desk = L"/home/u/Desktop/Quorlane/";
    const struct {
        const char* what;
        std::map<std::string, std::string> stored;
        std::wstring outPath;
        bool openFolder, playSound, showHtml;
    } cases[] = {
        {"first start", {}, desk, true, true, true},
        {"all off", {{"OutPath", "/srv/out/"}, {"OpenFolder", "0"}, {"MusicPlay", "0"}, {"ShowHtml", "0"}},
         L"/srv/out/", false, false, false},
        {"only exactly 0 is off",
         {{"OpenFolder", "false"}, {"MusicPlay", " 0"}, {"ShowHtml", "00"}}, desk, true, true, true},
        {"empty OutPath", {{"OutPath", ""}, {"MusicPlay", "0"}}, desk, true, false, true},
        {"UTF-8 path", {{"OutPath", "/home/u/Vid\xC3\xA9os/"}}, L"/home/u/Vid\u00E9os/", true, true, true},
    };
    for (const auto& c : cases) {
        MapSettingsStorage storage;
        storage.values = c.stored;
        // The third argument shows up only when the store is unavailable: OutPath then stays
        // "initial" and all three flags read false.
        TConfiguration config = ReadConfiguration(storage, desk, L"initial");
        EXPECT_EQ(config.OutPath, c.outPath) << c.what;
        EXPECT_EQ(config.OpenFolderAfter, c.openFolder) << c.what;
        EXPECT_EQ(config.PlaySoundAfter, c.playSound) << c.what;
        EXPECT_EQ(config.ShowHtmlAfter, c.showHtml) << c.what;
    }
}

TEST(Configuration, UnavailableStoreReadsNothing)
{
    MapSettingsStorage storage;
    storage.available = false;
    storage.values = {{"OutPath", "/srv/out/"}, {"OpenFolder", "1"}};
    TConfiguration config = ReadConfiguration(storage, L"/desk/Quorlane/", L"initial");
    EXPECT_EQ(config.OutPath, L"initial");
    EXPECT_FALSE(config.OpenFolderAfter);
    EXPECT_FALSE(config.PlaySoundAfter);
    EXPECT_FALSE(config.ShowHtmlAfter);
}

TEST(Configuration, WriteThenReadGivesTheSameChoices)
{
    // bits 0 to 7 cover each combination: 1 is OpenFolder, 2 is PlaySound and 4 is ShowHtml. For
    // example, 5 turns on the folder and the page with no sound.
    for (int bits = 0; bits < 8; ++bits) {
        TConfiguration config;
        config.OutPath = L"/tmp/\u00FCber/";
        config.OpenFolderAfter = bits & 1;
        config.PlaySoundAfter = bits & 2;
        config.ShowHtmlAfter = bits & 4;
        MapSettingsStorage storage;
        WriteConfiguration(storage, config);
        // The flags are stored as exactly "1" or "0".
        EXPECT_EQ(storage.values.at("OpenFolder"), config.OpenFolderAfter ? "1" : "0");
        EXPECT_EQ(storage.values.at("MusicPlay"), config.PlaySoundAfter ? "1" : "0");
        EXPECT_EQ(storage.values.at("ShowHtml"), config.ShowHtmlAfter ? "1" : "0");
        // A different fallback path here shows that the stored OutPath wins.
        TConfiguration back = ReadConfiguration(storage, L"/elsewhere/");
        EXPECT_EQ(back.OutPath, config.OutPath);
        EXPECT_EQ(back.OpenFolderAfter, config.OpenFolderAfter);
        EXPECT_EQ(back.PlaySoundAfter, config.PlaySoundAfter);
        EXPECT_EQ(back.ShowHtmlAfter, config.ShowHtmlAfter);
    }
}

}  // namespace
}  // namespace quorlane::core
