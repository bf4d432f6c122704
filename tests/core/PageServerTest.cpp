// The page server over real loopback HTTP: what it serves, and every way out it must refuse.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "LoopbackHttp.h"
#include "PageServer.h"
#include "TestSupport.h"

namespace quorlane::core {
namespace {

namespace fs = std::filesystem;
using test::Header;
using test::Reply;
using test::Request;
using test::Send;

const std::string Secret = "top secret beside the page folder";

class PageServerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so root, pages and ruffle already hold their paths
    // when the server is constructed from them here, even though the folders themselves are only
    // created in the body below.
    PageServerTest() : server(pages, ruffle)
    {
        // Everything is written before Start is called, so the first request already sees the full
        // tree.
        fs::create_directories(pages);
        fs::create_directories(ruffle);
        fs::create_directories(pages / "sub");
        Put(root.path() / "secret.txt", Secret);
        Put(pages / "HowToUseFlashSWF_clip.htm", "<html>page</html>");
        // The explicit length keeps the bytes exactly as given, so the expected body in the
        // serving test can be built the same way and compared byte for byte.
        Put(pages / "clip.swf", std::string("FWS\x0a", 4) + "movie");
        Put(pages / "clip.flv", "FLV video");
        Put(pages / "clip.xml", "<xml/>");
        Put(pages / "clip.mp4", "MP4 video");
        Put(pages / "clip.webm", "WebM video");
        Put(pages / "style.css", "body{}");
        Put(pages / "start_frame.jpg", "\xff\xd8jpeg");
        Put(pages / "name with space.txt", "spaced");
        Put(pages / "sub" / "inner.txt", "inner");
        Put(ruffle / "ruffle.js", "// emulator");
        // The length 4 is required: built from the literal alone, the string would stop at the
        // leading NUL and the file would be empty.
        Put(ruffle / "core.wasm", std::string("\0asm", 4));
        // Both links point outside the page folder, one at a file and one at a whole folder; the
        // refusal test expects 403 for each, where plain files inside the folder give 200.
        fs::create_symlink(root.path() / "secret.txt", pages / "link.txt");
        fs::create_directory_symlink(root.path(), pages / "up");
        // Port and Token are read only after Start. Every target in these tests is built on base,
        // which is "/" + token + "/".
        EXPECT_TRUE(server.Start());
        port = server.Port();
        base = "/" + server.Token() + "/";
    }
    // The temporary stream is opened in binary mode, so the text lands unchanged, and it is closed
    // at the end of the statement, before anything reads the file.
    static void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    test::TempDir root;
    fs::path pages = root.path() / "out";
    fs::path ruffle = root.path() / "Data" / "ruffle";
    PageServer server;
    int port = 0;
    std::string base;
};

// Every path is fetched twice: GET must return the exact body and type, and HEAD must return the
// same status and type with a Content-Length equal to that body's size but an empty body.
TEST_F(PageServerTest, ServesThePageFolderAndRuffleWithTheirTypes)
{
    struct Case {
        const char* path;
        const char* type;
        std::string body;
    };
    // Ruffle files are reached under base + "ruffle/" even though they live in a separate folder.
    // The encoded "%20" must map onto the file with real spaces, and files in a subfolder are
    // reachable.
    const Case cases[] = {
        {"HowToUseFlashSWF_clip.htm", "text/html; charset=utf-8", "<html>page</html>"},
        {"clip.swf", "application/x-shockwave-flash", std::string("FWS\x0a", 4) + "movie"},
        {"clip.flv", "video/x-flv", "FLV video"},
        {"clip.xml", "text/xml", "<xml/>"},
        {"clip.mp4", "video/mp4", "MP4 video"},
        {"clip.webm", "video/webm", "WebM video"},
        {"style.css", "text/css", "body{}"},
        {"start_frame.jpg", "image/jpeg", "\xff\xd8jpeg"},
        {"ruffle/ruffle.js", "text/javascript", "// emulator"},
        {"ruffle/core.wasm", "application/wasm", std::string("\0asm", 4)},
        {"name%20with%20space.txt", "text/plain; charset=utf-8", "spaced"},
        {"sub/inner.txt", "text/plain; charset=utf-8", "inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Reply get = Request(port, "GET", base + c.path);
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(Header(get, "Content-Type"), c.type);
        EXPECT_EQ(get.body, c.body);
        Reply head = Request(port, "HEAD", base + c.path);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(Header(head, "Content-Type"), c.type);
        // For example, clip.swf holds 4 header bytes plus "movie", so HEAD must report "9".
        EXPECT_EQ(Header(head, "Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(head.body, "");
    }
}

// A video player asks for parts of the file when it seeks: a part is answered as a part.
TEST_F(PageServerTest, RangesAreAnsweredAsPartsOfTheFile)
{
    // clip.mp4 holds "MP4 video", which is 9 bytes with indices 0 to 8. "bytes=-3" asks for the
    // last three, giving 6-8 and "deo". "bytes=4-" runs to index 8. A start of 20 lies past the
    // end, so the reply is 416 with an empty body.
    const struct {
        const char* range;
        int status;
        const char* contentRange;
        const char* body;
    } cases[] = {
        {"bytes=4-6", 206, "bytes 4-6/9", "vid"},
        {"bytes=4-", 206, "bytes 4-8/9", "video"},
        {"bytes=-3", 206, "bytes 6-8/9", "deo"},
        {"bytes=0-", 206, "bytes 0-8/9", "MP4 video"},
        {"bytes=20-", 416, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // The raw request text is written so that a Range header can be added. Connection: close
        // makes the body end where the connection ends.
        Reply reply = Send(port, "GET " + base + "clip.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + c.range +
                                     "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, c.status);
        if (c.contentRange) EXPECT_EQ(Header(reply, "Content-Range"), c.contentRange);
        EXPECT_EQ(reply.body, c.body);
    }
    // Without a Range header the same file comes back whole, with 200 and no Content-Range value.
    Reply whole = Request(port, "GET", base + "clip.mp4");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(Header(whole, "Content-Range"), "");
}

// UrlFor percent-encodes the space and puts the page under the token on 127.0.0.1. The token is 32
// characters long, and a second server built over the same folders gets a different one.
TEST_F(PageServerTest, UrlNamesThePageUnderTheTokenOnLoopback)
{
    const std::string url = server.UrlFor("name with space.txt");
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + base + "name%20with%20space.txt");
    EXPECT_EQ(server.Token().size(), 32u);
    PageServer other(pages, ruffle);
    EXPECT_NE(other.Token(), server.Token());
}

TEST_F(PageServerTest, RefusesEveryWayOutOfTheFolder)
{
    struct Case {
        std::string method;
        std::string target;
        int status;
    };
    // The expected statuses follow one pattern. A missing or wrong token, or a link that leads
    // out, gives 403. Dot segments, folder listings, NUL bytes and missing files give 404. A path
    // of 20000 characters gives 414, and any method other than GET or HEAD gives 405.
    const std::string t = base;
    const Case cases[] = {
        // No token, a wrong one, or only part of it.
        {"GET", "/HowToUseFlashSWF_clip.htm", 403},
        {"GET", "/", 403},
        {"GET", "/0123456789abcdef0123456789abcdef/clip.swf", 403},
        {"GET", t.substr(0, t.size() - 2) + "/clip.swf", 403},
        {"GET", "/ruffle/ruffle.js", 403},
        // No listing of a folder.
        {"GET", t, 404},
        {"GET", t + "sub/", 404},
        {"GET", t + "sub", 404},
        {"GET", t + "ruffle/", 404},
        // No way up, plain or encoded, through the page folder or the emulator's.
        {"GET", t + "../secret.txt", 404},
        {"GET", t + "%2e%2e/secret.txt", 404},
        {"GET", t + "%2E%2E%2Fsecret.txt", 404},
        {"GET", t + "..%2fsecret.txt", 404},
        {"GET", t + "ruffle/../../secret.txt", 404},
        {"GET", t + "ruffle/%2e%2e/%2e%2e/secret.txt", 404},
        {"GET", t + "sub/../../secret.txt", 404},
        {"GET", t + "..\\secret.txt", 404},
        {"GET", t + "%2e%2e%5csecret.txt", 404},
        {"GET", t + "./clip.swf", 404},
        {"GET", "/" + server.Token() + "/../" + server.Token() + "/clip.swf", 404},
        {"GET", "//" + root.path().string() + "/secret.txt", 403},
        {"GET", "http://127.0.0.1" + t + "../secret.txt", 404},
        // A NUL byte cannot cut the name short.
        {"GET", t + "clip.swf%00.txt", 404},
        {"GET", t + "link.txt%00", 404},
        // Symbolic links leading out.
        {"GET", t + "link.txt", 403},
        {"GET", t + "up/secret.txt", 403},
        // Over-long paths.
        {"GET", t + std::string(2000, 'a'), 404},
        {"GET", t + std::string(20000, 'a'), 414},
        // Missing files.
        {"GET", t + "missing.swf", 404},
        {"GET", t + "ruffle/missing.wasm", 404},
        // Methods other than GET and HEAD.
        {"POST", t + "clip.swf", 405},
        {"PUT", t + "clip.swf", 405},
        {"DELETE", t + "clip.swf", 405},
        {"OPTIONS", t + "clip.swf", 405},
        {"PATCH", t + "clip.swf", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target.substr(0, 200));
        Reply reply = Request(port, c.method, c.target);
        // The server must answer every one of these with a status, not drop the connection.
        EXPECT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body.find(Secret), std::string::npos);
        // "movie" appears only in clip.swf, so refused targets that name it, such as "./clip.swf"
        // or "clip.swf%00.txt", must not leak its bytes.
        EXPECT_EQ(reply.body.find("movie"), std::string::npos);
    }
    // Still serving after all of them.
    EXPECT_EQ(Request(port, "GET", t + "clip.flv").body, "FLV video");
}

// The fixed seed 22 gives the same 200 request lines on every run. Each line joins 1 to 12 pieces,
// and about a third of those pieces are random raw bytes, which may include CR, LF or NUL.
TEST_F(PageServerTest, SurvivesFuzzedRequestLines)
{
    std::mt19937 random(22);
    const std::string pieces[] = {base, "/", "..", "%2e", "%00", "%", "%zz", "\\", " ", "\t", "ruffle/",
                                  "clip.swf", "link.txt", "up/", "secret.txt", "HTTP/1.1", "\r\n", "?a=b", "#"};
    for (int i = 0; i < 200; ++i) {
        std::string line;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) {
            if (random() % 3 == 0) {
                line += static_cast<char>(random() % 256);
            } else {
                line += pieces[random() % std::size(pieces)];
            }
        }
        const std::string methods[] = {"GET ", "HEAD ", "POST ", "", "G\0T "};
        // Neither status nor answer is checked, since a fuzzed line may get any reply or none. The
        // only rule is that the secret never leaks.
        Reply reply = Send(port, methods[random() % std::size(methods)] + line + " HTTP/1.1\r\nConnection: close\r\n\r\n", 100);
        EXPECT_EQ(reply.body.find(Secret), std::string::npos) << line;
    }
    // A well-formed request after the fuzzing must still be served.
    EXPECT_EQ(Request(port, "GET", base + "clip.xml").body, "<xml/>");
}

// Removing the ruffle folder while the server runs gives a plain 404. After Stop, the port no
// longer answers at all.
TEST_F(PageServerTest, MissingRuffleFolderIsNotFoundAndStopEndsServing)
{
    fs::remove_all(ruffle);
    EXPECT_EQ(Request(port, "GET", base + "ruffle/ruffle.js").status, 404);
    server.Stop();
    EXPECT_FALSE(Request(port, "GET", base + "clip.xml").answered);
}

// Start with an explicit port fails when another server holds that port. Once the first server
// stops, a third one can bind the same number, and Port reports it.
TEST(PageServerPort, AGivenPortIsUsedAndATakenOneRefused)
{
    test::TempDir folder;
    PageServer first(folder.path(), folder.path());
    ASSERT_TRUE(first.Start());
    PageServer second(folder.path(), folder.path());
    EXPECT_FALSE(second.Start(first.Port()));
    first.Stop();
    PageServer third(folder.path(), folder.path());
    EXPECT_TRUE(third.Start(first.Port()));
    EXPECT_EQ(third.Port(), first.Port());
}

}  // namespace
}  // namespace quorlane::core
