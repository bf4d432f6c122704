// JSON strings of file names and messages: whatever bytes come in, one valid JSON string out.
#include <gtest/gtest.h>

#include "JsonText.h"

namespace quorlane::core {
namespace {

TEST(JsonText, EscapesWhatJsonNeedsAndKeepsEveryByteRecoverable)
{
    struct Case {
        std::string bytes;
        const char* json;
    };
    const Case cases[] = {
        {"clip.mp4", R"("clip.mp4")"},
        {"", R"("")"},
        {"say \"hi\".mp4", R"("say \"hi\".mp4")"},
        {"C:\\clips\\a.mp4", R"("C:\\clips\\a.mp4")"},
        {"a\tb\nc\rd\be\ff", R"("a\tb\nc\rd\be\ff")"},
        {std::string("nul\0one\x01\x1f\x7f", 10), R"("nul\u0000one\u0001\u001f\u007f")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},  // é € 🎬 as they are
        {"latin1 caf\xe9.mp4", R"("latin1 caf\udce9.mp4")"},
        {"\x80lone", R"("\udc80lone")"},
        {"cut \xc3", R"("cut \udcc3")"},
        {"overlong \xc0\xaf", R"("overlong \udcc0\udcaf")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \udced\udca0\udc80")"},
        {"too high \xf4\x90\x80\x80", R"("too high \udcf4\udc90\udc80\udc80")"},
        {"\xe2\x82", R"("\udce2\udc82")"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.bytes), c.json) << c.json;
}

}  // namespace
}  // namespace quorlane::core
