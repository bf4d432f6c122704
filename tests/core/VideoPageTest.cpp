// The MP4 and WebM pages over real outputs: the poster is the output's first frame at its
// display shape, and neither the page nor its poster ever replaces a file that is already there.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ExamplePage.h"
#include "Fixtures.h"
#include "MyUtils.h"
#include "RunTestSupport.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Mean absolute difference of two Y planes, the video's limited range widened to the JPEG's.
double LumaDistance(const std::vector<uint8_t>& video, const std::vector<uint8_t>& jpeg)
{
    if (video.size() != jpeg.size() || video.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const double full = std::clamp((video[i] - 16) * 255.0 / 219.0, 0.0, 255.0);
        sum += std::abs(full - jpeg[i]);
    }
    return sum / static_cast<double>(video.size());
}

class VideoPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures::LoadLibraries();
        fs::create_directories(data.path());
        fs::create_directories(out.path());
        Put("mp4.htm", "<video src=\"{Mp4FileName:url}\" poster=\"{PosterFileName:url}\" {Mp4Width}x{Mp4Height}>\n");
        Put("webm.htm", "<video src=\"{WebMFileName:url}\" poster=\"{PosterFileName:url}\" {WebMWidth}x{WebMHeight}>\n");
        Put("start_frame.jpg", "start picture");
    }
    void Put(const char* name, const std::string& text) { std::ofstream(data.file(name), std::ios::binary) << text; }
    std::wstring Data() const { return SystemToWide(data.str()); }
    std::string Clip(fixtures::ClipSpec clipSpec, const std::string& name)
    {
        clipSpec.name = name;
        return fixtures::MakeClip(out.str(), clipSpec);
    }
    test::TempDir data;
    test::TempDir out;
};

TEST_F(VideoPage, PosterIsTheOutputsFirstFrameAtItsDisplayShape)
{
    fixtures::ClipSpec mp4 = fixtures::Mp4Clip();
    fixtures::ClipSpec webm = fixtures::Mp4Clip();
    webm.videoCodec = "libvpx-vp9";
    webm.audioCodec = "libopus";
    webm.sampleRate = 48000;
    const struct {
        const char* what;
        fixtures::ClipSpec clipSpec;
        const char* name;
        const ExamplePageKind& kind;
        const char* page;    // beside the output
        const char* poster;
        int sarNum, sarDen;  // 0: square pixels
        int posterWidth, posterHeight;  // as a browser shows the picture
    } cases[] = {
        {"mp4", mp4, "it's a & b ü.mp4", Mp4ExamplePage(), "HowToUseVideoMP4_it's a & b ü.htm",
         "HowToUseVideoMP4_it's a & b ü.jpg", 0, 1, 160, 120},
        {"webm", webm, "clip \"one\".webm", WebmExamplePage(), "HowToUseVideoWebM_clip \"one\".htm",
         "HowToUseVideoWebM_clip \"one\".jpg", 0, 1, 160, 120},
        {"wide pixels", mp4, "wide.mp4", Mp4ExamplePage(), "HowToUseVideoMP4_wide.htm", "HowToUseVideoMP4_wide.jpg", 4, 3,
         213, 120},
        {"tall pixels", mp4, "tall.mp4", Mp4ExamplePage(), "HowToUseVideoMP4_tall.htm", "HowToUseVideoMP4_tall.jpg", 3, 4,
         160, 160},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        c.clipSpec.seconds = 1.0;
        c.clipSpec.sampleAspectNum = c.sarNum;
        c.clipSpec.sampleAspectDen = c.sarDen;
        const std::string video = Clip(c.clipSpec, c.name);
        const std::wstring page = WriteExamplePage(c.kind, Data(), Utf8ToWide(video), "160", "120");
        ASSERT_EQ(WideToUtf8(page), out.str() + c.page);
        const std::string poster = out.str() + c.poster;
        EXPECT_EQ(Slurp(WideToSystem(page)),
                  "<video src=\"" + PercentEncode(c.name) + "\" poster=\"" + PercentEncode(c.poster) + "\" 160x120>\r\n");

        const test::DecodedOutput picture = test::DecodeOutput(poster);
        const test::DecodedOutput frames = test::DecodeOutput(video);
        ASSERT_EQ(picture.videoFrames, 1);
        ASSERT_GE(frames.videoFrames, 20);
        EXPECT_EQ(picture.width, c.posterWidth);
        EXPECT_EQ(picture.height, c.posterHeight);
        if (c.sarNum) continue;  // scaled: the planes no longer line up
        // The first picture, not a later one (the clip's pattern moves with every frame).
        const double first = LumaDistance(frames.lumas.front(), picture.firstLuma);
        const double later = LumaDistance(frames.lumas[12], picture.firstLuma);
        EXPECT_LT(first, 6) << "later frame: " << later;
        EXPECT_GT(later, 3 * first + 10);
    }
}

// What was there before stays as it was: the page and its poster move together to the next free
// "_k"; a support file of such a kind is not copied over a file of that name.
TEST_F(VideoPage, NeverReplacesAFileAlreadyThere)
{
    const std::string video = Clip(fixtures::Mp4Clip(), "clip.mp4");
    const struct {
        const char* what;
        std::vector<const char*> there;  // files of the user's before the page is written
        const char* stem;                // the page's and poster's name without extension
    } cases[] = {
        {"nothing there", {}, "HowToUseVideoMP4_clip"},
        {"a page", {"HowToUseVideoMP4_clip.htm"}, "HowToUseVideoMP4_clip_1"},
        {"a picture", {"HowToUseVideoMP4_clip.jpg"}, "HowToUseVideoMP4_clip_1"},
        {"a folder and a numbered page",
         {"HowToUseVideoMP4_clip.htm/", "HowToUseVideoMP4_clip_1.htm", "HowToUseVideoMP4_clip_2.jpg"},
         "HowToUseVideoMP4_clip_3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = out.path() / c.what;
        fs::create_directories(folder);
        fs::copy_file(video, folder / "clip.mp4");
        for (const char* name : c.there) {
            const std::string entry = name;
            if (entry.back() == '/')
                fs::create_directories(folder / entry);
            else
                std::ofstream(folder / entry) << "the user's " << entry;
        }
        const std::wstring page = WriteExamplePage(Mp4ExamplePage(), Data(), SystemToWide((folder / "clip.mp4").string()),
                                                   "160", "120");
        EXPECT_EQ(WideToSystem(page), (folder / (std::string(c.stem) + ".htm")).string());
        EXPECT_EQ(Slurp(WideToSystem(page)), std::string("<video src=\"clip.mp4\" poster=\"") + c.stem + ".jpg\" 160x120>\r\n");
        EXPECT_EQ(Slurp((folder / (std::string(c.stem) + ".jpg")).string()).substr(0, 2), "\xFF\xD8");
        for (const char* name : c.there) {
            const std::string entry = name;
            if (entry.back() == '/')
                EXPECT_TRUE(fs::is_directory(folder / entry));
            else
                EXPECT_EQ(Slurp((folder / entry).string()), "the user's " + entry);
        }
        // The page, its poster and the video: no temporary file left behind.
        EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
                  c.there.size() + 3);
    }

    ExamplePageKind withSupport = Mp4ExamplePage();
    withSupport.SupportFiles = {L"start_frame.jpg"};
    std::ofstream(out.file("start_frame.jpg")) << "the user's picture";
    WriteExamplePage(withSupport, Data(), SystemToWide(video), "160", "120");
    EXPECT_EQ(Slurp(out.file("start_frame.jpg")), "the user's picture");
}

// An output without a picture to decode shows the program's start picture; without that as well
// the page still plays the video, with no poster.
TEST_F(VideoPage, WithoutAPictureThePosterIsTheStartPictureOrNone)
{
    fixtures::ClipSpec sound = fixtures::Mp4Clip();
    sound.layout = "a";
    const std::string video = Clip(sound, "sound.mp4");
    std::wstring page = WriteExamplePage(Mp4ExamplePage(), Data(), SystemToWide(video), "320", "240");
    EXPECT_EQ(Slurp(out.file("HowToUseVideoMP4_sound.jpg")), "start picture");
    EXPECT_EQ(Slurp(WideToSystem(page)), "<video src=\"sound.mp4\" poster=\"HowToUseVideoMP4_sound.jpg\" 320x240>\r\n");

    fs::remove(data.file("start_frame.jpg"));
    page = WriteExamplePage(Mp4ExamplePage(), Data(), SystemToWide(video), "320", "240");
    EXPECT_EQ(WideToSystem(page), out.file("HowToUseVideoMP4_sound_1.htm"));
    EXPECT_EQ(Slurp(WideToSystem(page)), "<video src=\"sound.mp4\" poster=\"\" 320x240>\r\n");
    EXPECT_FALSE(fs::exists(out.file("HowToUseVideoMP4_sound_1.jpg")));
}

TEST_F(VideoPage, MissingTemplateWritesNothing)
{
    const std::string video = Clip(fixtures::Mp4Clip(), "clip.mp4");
    fs::remove(data.file("mp4.htm"));
    EXPECT_EQ(WriteExamplePage(Mp4ExamplePage(), Data(), SystemToWide(video), "160", "120"), L"");
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorlane::core
