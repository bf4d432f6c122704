/*
 * Tests how output file names are built. It covers the sample a naming choice produces, the
 * characters a name refuses and the locale date text without slashes. It also covers the name a
 * pattern gives each input and the number added when a name is taken. The pattern carries the
 * token where the input's name goes, and NamingSample also records the token, date and separator
 * in the fields it is given.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "MyUtils.h"
#include "OutputNaming.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

TEST(OutputNaming, SampleTexts)
{
    const struct {
        const char* what;
        TNamingChoice choice;
        std::wstring ext;
        std::wstring sample;
        std::wstring token, date;
    } cases[] = {
        {"prefix and original name", {L"clip", L"", true, false, 0}, L".swf", L"clip_OriginalName.swf", L"OriginalName", L""},
        {"original name only", {L"", L"", true, false, 0}, L".swf", L"OriginalName.swf", L"OriginalName", L""},
        {"nothing chosen", {L"", L"", false, false, 0}, L".flv", L".flv", L"", L""},
        {"all parts, dot", {L"a", L"z", true, true, 1}, L".swf", L"a.OriginalName.121226.z.swf", L"OriginalName", L"121226"},
        {"date and postfix, space", {L"", L"end", false, true, 4}, L".flv", L"121226 end.flv", L"", L"121226"},
        {"comma", {L"p", L"", false, true, 2}, L".swf", L"p,121226.swf", L"", L"121226"},
        {"dash", {L"p", L"q", true, false, 3}, L".swf", L"p-OriginalName-q.swf", L"OriginalName", L""},
        {"refused characters leave the texts", {L"a/b?", L"c|d*", false, false, 0}, L".swf", L"ab_cd.swf", L"", L""},
        {"double quote stays", {L"say\"", L"", false, false, 0}, L".swf", L"say\".swf", L"", L""},
    };
    // The cases show the separator codes: 0 underscore, 1 dot, 2 comma, 3 dash and 4 space. The
    // date "12/12/26" enters the name as 121226, and the prefix and postfix lose refused
    // characters, so "a/b?" becomes "ab".
    for (const auto& c : cases) {
        TNamingFields fields;
        fields.OutputExt = c.ext;
        std::wstring sample = NamingSample(fields, c.choice, L"12/12/26");
        EXPECT_EQ(sample, c.sample) << c.what;
        EXPECT_EQ(fields.NameToken, c.token) << c.what;
        EXPECT_EQ(fields.NameDate, c.date) << c.what;
        EXPECT_EQ(fields.NameSeparator, c.choice.Separator) << c.what;
    }
}

TEST(OutputNaming, RefusedCharacters)
{
    // The apostrophe is refused along with the path and wildcard characters, while the double
    // quote, accented letters and NUL pass.
    for (wchar_t c : std::wstring(L"'*/:<>?\\|")) EXPECT_TRUE(IsRefusedNameChar(c)) << static_cast<int>(c);
    for (wchar_t c : std::wstring(L"\"aZ09_.,- ()[]&%\u00E9")) EXPECT_FALSE(IsRefusedNameChar(c)) << static_cast<int>(c);
    EXPECT_FALSE(IsRefusedNameChar(L'\0'));
    EXPECT_EQ(RemoveRefusedChars(L"12/31/2026 a:b"), L"12312026 ab");
}

TEST(OutputNaming, DateOfTheLocaleWithoutSlashes)
{
    std::tm when {};
    when.tm_year = 2026 - 1900;
    // tm_mon counts from zero, so 11 is the twelfth month.
    when.tm_mon = 11;
    when.tm_mday = 31;
    // LC_ALL is saved here and restored after the loop, so later tests run under the same locale.
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    const struct {
        const char* locale;
        const wchar_t* text;
    } cases[] = {{"C.UTF-8", L"123126"}, {"C", L"123126"}};  // mm/dd/yy with the slashes removed
    for (const auto& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(DateText(when), c.text) << c.locale;
    }
    if (old) setenv("LC_ALL", saved.c_str(), 1);
    else unsetenv("LC_ALL");
    // Today's text depends on the locale, so only its shape is checked.
    EXPECT_FALSE(TodayDateText().empty());
    EXPECT_EQ(TodayDateText().find(L'/'), std::wstring::npos);
}

TEST(OutputNaming, OutputNameForAnInput)
{
    const struct {
        std::wstring pattern, token, input, name;
    } cases[] = {
        {L"OriginalName.swf", L"OriginalName", L"/videos/holiday.mp4", L"holiday.swf"},
        {L"x_OriginalName_OriginalName.flv", L"OriginalName", L"/v/a.b.avi", L"x_a.b_a.b.flv"},
        {L"clip.swf", L"", L"/v/a.avi", L"clip.swf"},
        {L"OriginalName.swf", L"OriginalName", L"/v.d/noext", L"noext.swf"},
        // Never a hidden output: an empty rule, a dotted prefix or input, an input of only an extension.
        {L".swf", L"", L"/v/a.avi", L"output.swf"},
        {L".x_OriginalName.swf", L"OriginalName", L"/v/a.avi", L"x_a.swf"},
        {L"OriginalName.swf", L"OriginalName", L"/v/.hidden.mp4", L"hidden.swf"},
        {L"OriginalName.swf", L"OriginalName", L"/v/.mp4", L"output.swf"},
        {L"OriginalName.swf", L"OriginalName", L"/v/...mp4", L"output.swf"},
    };
    // The token takes the input's name without its last extension, at every place it appears, so
    // "a.b.avi" gives "a.b" twice. Leading dots are dropped, and a name left empty becomes
    // "output".
    for (const auto& c : cases) EXPECT_EQ(OutputNameFor(c.pattern, c.token, c.input), c.name) << WideToUtf8(c.input);
    EXPECT_EQ(OutputExtFor(" FLV "), L".flv");
    EXPECT_EQ(OutputExtFor("SWF"), L".swf");
    // PatternWithExt replaces only the last extension, and a pattern that is only an extension is
    // replaced whole.
    EXPECT_EQ(PatternWithExt(L"OriginalName.swf", OutputExtFor("FLV")), L"OriginalName.flv");
    EXPECT_EQ(PatternWithExt(L".swf", L".flv"), L".flv");
    EXPECT_EQ(PatternWithExt(L"a.b_OriginalName.swf", L".flv"), L"a.b_OriginalName.flv");
}

TEST(OutputNaming, TakenNamesGetNumbersBeforeTheExtension)
{
    // Zero leaves the name alone; any other number goes in as "_N" before the given extension.
    EXPECT_EQ(NumberedOutputName(L"clip.swf", L".swf", 0), L"clip.swf");
    EXPECT_EQ(NumberedOutputName(L"clip.swf", L".swf", 2), L"clip_2.swf");
    EXPECT_EQ(NumberedOutputName(L"a.b.flv", L".flv", 1), L"a.b_1.flv");
    // The pattern of nothing but the extension.
    EXPECT_EQ(NumberedOutputName(L".swf", L".swf", 1), L"_1.swf");
}

}  // namespace
}  // namespace quorlane::core
