/*
 * Exercises IniFile, which holds an INI text as lines. Parse or Load fill it, and ReadString,
 * Value, Sections and Keys look names up without regard to case. WriteString, EraseKey and
 * EraseSection change lines in place. Text and Save give the text back with CR LF line ends.
 * Lookups must follow every insertion and removal, and Save must either put a whole new file in
 * place or leave the old one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

#include "IniFile.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

// Binary mode lets the CR LF written by Save be seen as it is.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Names = std::vector<std::string>;

TEST(IniFile, ReadsSectionsAndKeysInFileOrder)
{
    const struct {
        const char* what;
        const char* text;
        Names sections;
        Names keysOfB;
    } cases[] = {
        {"LF", "[B]\nz=1\na=2\n[A]\nk=v\n", {"B", "A"}, {"z", "a"}},
        {"CR LF", "[B]\r\nz=1\r\na=2\r\n[A]\r\nk=v\r\n", {"B", "A"}, {"z", "a"}},
        {"no final line end", "[B]\nz=1", {"B"}, {"z"}},
        {"blanks around names", "  [ B ]  \n\t z \t= 1\n", {"B"}, {"z"}},
        {"text before a section and comments", "x=1\n; c\n[B]\n;y=2\nz=1\n", {"B"}, {"z"}},
        {"line without =", "[B]\njunk\nz=1\n", {"B"}, {"z"}},
        {"a section twice is listed once", "[B]\nz=1\n[b]\nq=2\n", {"B"}, {"z"}},
        {"empty", "", {}, {}},
        {"byte-order mark", "\xEF\xBB\xBF[B]\r\nz=1\r\n", {"B"}, {"z"}},
    };
    // Keys("b") finds the section written as [B]. A section that appears twice is listed once, and
    // Keys gives only the first copy's keys, as [b] q=2 shows. Text before the first section, ;
    // comments and lines without = are skipped.
    for (const auto& c : cases) {
        IniFile ini;
        ini.Parse(c.text);
        EXPECT_EQ(ini.Sections(), c.sections) << c.what;
        EXPECT_EQ(ini.Keys("b"), c.keysOfB) << c.what;
    }
}

TEST(IniFile, ValuesTrimmedAndNamesWithoutCase)
{
    IniFile ini;
    ini.Parse("[Small Web]\r\nWidth =  320 \r\nChannels= Stereo\r\nQuoted=\" a b \"\r\nEmpty=\r\n[Other]\r\nWidth=99\r\n");
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Small Web", "Width", "320"},   {"SMALL WEB", "width", "320"},  {"small web", "CHANNELS", "Stereo"},
        {"Small Web", "Quoted", " a b "}, {"Small Web", "Empty", ""},     {"Other", "Width", "99"},
        {"Small Web", "Height", "dflt"},  {"Missing", "Width", "dflt"},   {"Small", "Width", "dflt"},
    };
    // Quotes round a value are dropped and the blanks inside them kept. An empty value comes back
    // empty, not as the default. A section name must match whole, so Small does not find Small
    // Web.
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
}

TEST(IniFile, WritesKeepOrderAndAppendNewSections)
{
    IniFile ini;
    ini.Parse("; presets\n[A]\nw=1\nh=2\n\n[B]\nw=3\n");
    ini.WriteString("a", "H", "20");  // existing key, other case: the file keeps its spelling
    ini.WriteString("A", "rate", "25fps");
    ini.WriteString("C", "w", "5");
    ini.WriteString("B", "x", "y");
    EXPECT_EQ(ini.Sections(), (Names{"A", "B", "C"}));
    EXPECT_EQ(ini.Keys("A"), (Names{"w", "h", "rate"}));
    // New keys go after the section's last key, before its blank line. A new section is appended
    // after one empty line, and comments and blank lines stay.
    EXPECT_EQ(ini.Text(), "; presets\r\n[A]\r\nw=1\r\nh=20\r\nrate=25fps\r\n\r\n[B]\r\nw=3\r\nx=y\r\n\r\n[C]\r\nw=5\r\n");
}

TEST(IniFile, EraseRemovesSectionWithItsKeys)
{
    IniFile ini;
    ini.Parse("[A]\nw=1\n[B]\nw=2\nh=3\n[a]\nq=4\n[C]\nw=5\n");
    // Removes both [A] and [a], then reports false once nothing by that name is left.
    EXPECT_TRUE(ini.EraseSection("a"));
    EXPECT_FALSE(ini.EraseSection("a"));
    EXPECT_EQ(ini.Sections(), (Names{"B", "C"}));
    EXPECT_EQ(ini.Text(), "[B]\r\nw=2\r\nh=3\r\n[C]\r\nw=5\r\n");
    EXPECT_TRUE(ini.EraseKey("b", "W"));
    EXPECT_FALSE(ini.Value("B", "w").has_value());
    EXPECT_EQ(ini.ReadString("B", "h", ""), "3");
    // A section written again after erasing goes to the end.
    ini.WriteString("A", "w", "9");
    EXPECT_EQ(ini.Sections(), (Names{"B", "C", "A"}));
}

// Lookups stay right while lines move under them: keys inserted and removed before a section,
// sections erased and appended, names in any case.
TEST(IniFile, LookupsFollowEveryChangeOfTheLines)
{
    IniFile ini;
    ini.Parse("[One]\nw=1\n[Two]\nw=2\n[Three]\nw=3\n[two]\nw=22\n");
    // Each inserted line moves the later sections down, and the reads below must still land on
    // their values.
    ini.WriteString("one", "h", "10");  // a line inserted before the later sections
    ini.WriteString("one", "q", "11");
    EXPECT_EQ(ini.ReadString("TWO", "w", ""), "2");
    EXPECT_EQ(ini.ReadString("three", "W", ""), "3");
    EXPECT_TRUE(ini.EraseKey("One", "w"));
    EXPECT_EQ(ini.ReadString("Three", "w", ""), "3");
    EXPECT_TRUE(ini.EraseSection("Two"));  // both copies
    EXPECT_EQ(ini.Sections(), (Names{"One", "Three"}));
    EXPECT_EQ(ini.ReadString("three", "w", ""), "3");
    EXPECT_FALSE(ini.HasSection("two"));
    ini.WriteString("Four", "w", "4");
    EXPECT_EQ(ini.Sections(), (Names{"One", "Three", "Four"}));
    EXPECT_EQ(ini.Keys("one"), (Names{"h", "q"}));
    EXPECT_EQ(ini.ReadString("four", "w", ""), "4");
    // Parse replaces everything, so sections written before are gone.
    ini.Parse("[X]\nw=1\n");
    EXPECT_EQ(ini.Sections(), (Names{"X"}));
    EXPECT_FALSE(ini.HasSection("Four"));
}

TEST(IniFile, ByteOrderMarkStaysAtTheStart)
{
    IniFile ini;
    ini.Parse("\xEF\xBB\xBF[A]\nw=1\n");
    ini.WriteString("A", "w", "2");
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[A]\r\nw=2\r\n");
    // A byte-order mark is written back only if the last parsed text had one.
    ini.Parse("[A]\n");
    EXPECT_EQ(ini.Text(), "[A]\r\n");
}

TEST(IniFile, LineBreaksInNamesAndValuesCannotSplitLines)
{
    IniFile ini;
    ini.WriteString("S", "k", "a\r\n[Evil]\nx=1");
    IniFile again;
    again.Parse(ini.Text());
    EXPECT_EQ(again.Sections(), (Names{"S"}));
    // Each CR and each LF becomes a space, so the CR LF after a gives two spaces and the value
    // cannot start a section of its own.
    EXPECT_EQ(again.ReadString("S", "k", ""), "a  [Evil] x=1");
}

TEST(IniFile, SaveWritesCrLfAndReplacesTheFileWhole)
{
    test::TempDir dir;
    const std::string path = dir.file("p.ini");
    std::ofstream(path) << "[A]\nw=1\n";
    // A second name for the old file: a write in place would change what it shows.
    ASSERT_EQ(::link(path.c_str(), dir.file("old.ini").c_str()), 0);

    IniFile ini;
    ASSERT_TRUE(ini.Load(SystemToWide(path)));
    ini.WriteString("A", "w", "2");
    std::string error;
    ASSERT_TRUE(ini.Save(SystemToWide(path), error)) << error;
    EXPECT_EQ(Slurp(path), "[A]\r\nw=2\r\n");
    // old.ini, a hard link to the first file, still shows the old bytes. So Save did not write
    // through the existing file but put a new one under the name.
    EXPECT_EQ(Slurp(dir.file("old.ini")), "[A]\nw=1\n");
    // No temporary file stays behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // The two entries are p.ini and old.ini.
    EXPECT_EQ(entries, 2u);
}

TEST(IniFile, FailedSaveLeavesWhatWasThere)
{
    test::TempDir dir;
    IniFile ini;
    ini.Parse("[B]\r\n");
    std::string error;
    // A folder by the target's name cannot be replaced by a file.
    std::filesystem::create_directory(dir.path() / "p.ini");
    std::ofstream(dir.file("p.ini/inside")) << "x";
    EXPECT_FALSE(ini.Save(SystemToWide(dir.file("p.ini")), error));
    EXPECT_FALSE(error.empty());
    // Save reports failure with a message, and the folder's content is untouched.
    EXPECT_EQ(Slurp(dir.file("p.ini/inside")), "x");
    // Nor can a file be written into a folder that does not exist.
    error.clear();
    EXPECT_FALSE(ini.Save(SystemToWide(dir.file("none/p.ini")), error));
    EXPECT_FALSE(error.empty());
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // The one entry is the p.ini folder.
    EXPECT_EQ(entries, 1u);  // no temporary file left beside it
}

TEST(IniFile, LoadOfAMissingFileIsEmpty)
{
    test::TempDir dir;
    IniFile ini;
    ini.Parse("[X]\n");
    // A failed Load also drops what the earlier Parse held.
    EXPECT_FALSE(ini.Load(SystemToWide(dir.file("none.ini"))));
    EXPECT_TRUE(ini.Sections().empty());
}

}  // namespace
}  // namespace quorlane::core
