#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ExamplePage.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ExamplePage : public ::testing::Test {
protected:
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
    Put("style.css", "body{}");
    std::wstring page = WriteSwfPage(Data(), SystemToWide(out.file("clip.swf")), "320", "180");
    EXPECT_EQ(page, SystemToWide(out.file("HowToUseFlashSWF_clip.htm")));
    EXPECT_EQ(Slurp(out.file("HowToUseFlashSWF_clip.htm")),
              "<p>clip.swf clip.swf</p>\r\n<embed src=\"" + out.str() + "clip.swf\" width=\"320\" height=\"180\">\r\n"
              "{swfwidth}\r\n");
    EXPECT_EQ(Slurp(out.file("style.css")), "body{}");
}

TEST_F(ExamplePage, FlvPageXmlAndSupportFiles)
{
    Put("flv.htm", "{FlvFilePath}{FlvFileName} {XmlFileName} {FlvWidth}x{FlvHeight}\n");
    Put("flv.xml", "<f n=\"{FlvFileName}\" w=\"{FlvWidth}\" h=\"{FlvHeight}\" x=\"{XmlFileName}\"/>\n");
    Put("style.css", "css");
    Put("player_flv_maxi.swf", "FWS");
    Put("start_frame.jpg", "JPG");
    std::ofstream(out.file("style.css")) << "old";
    std::wstring page = WriteFlvPage(Data(), SystemToWide(out.file("my.clip.flv")), "640", "360");
    EXPECT_EQ(page, SystemToWide(out.file("HowToUseFlashFLV_my.clip.htm")));
    EXPECT_EQ(Slurp(out.file("HowToUseFlashFLV_my.clip.htm")), out.str() + "my.clip.flv my.clip.xml 640x360\r\n");
    // {XmlFileName} is not a placeholder of the settings file.
    EXPECT_EQ(Slurp(out.file("my.clip.xml")), "<f n=\"my.clip.flv\" w=\"640\" h=\"360\" x=\"{XmlFileName}\"/>\r\n");
    EXPECT_EQ(Slurp(out.file("style.css")), "css");
    EXPECT_EQ(Slurp(out.file("player_flv_maxi.swf")), "FWS");
    EXPECT_EQ(Slurp(out.file("start_frame.jpg")), "JPG");
}

TEST_F(ExamplePage, MissingTemplatesWriteNothingButNameThePage)
{
    std::wstring swf = WriteSwfPage(Data(), SystemToWide(out.file("a.swf")), "1", "2");
    std::wstring flv = WriteFlvPage(Data(), SystemToWide(out.file("b.flv")), "1", "2");
    EXPECT_EQ(swf, SystemToWide(out.file("HowToUseFlashSWF_a.htm")));
    EXPECT_EQ(flv, SystemToWide(out.file("HowToUseFlashFLV_b.htm")));
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST_F(ExamplePage, OutputFolderIsCreatedOneLevel)
{
    Put("swf.htm", "{SwfWidth}");
    Put("style.css", "css");
    std::wstring page = WriteSwfPage(Data(), SystemToWide(out.file("new") + "/c.swf"), "7", "8");
    EXPECT_EQ(Slurp(WideToSystem(page)), "7\r\n");
    EXPECT_EQ(Slurp(out.file("new/style.css")), "css");
}

}  // namespace
}  // namespace quorlane::core
