// Writes the example page of a finished MP4 or WebM output as a conversion run does (the page
// the output's container calls for, at the picture size its header states) and prints its path.
//   quorlane-browser-page TEMPLATE_FOLDER OUTPUT
#include <cstdio>

#include "EngineRuntime.h"
#include "ExamplePage.h"
#include "Fixtures.h"
#include "MyUtils.h"
#include "OutputPicture.h"

int main(int argc, char** argv)
{
    using namespace quorlane;
    if (argc != 3) {
        std::fputs("usage: quorlane-browser-page TEMPLATE_FOLDER OUTPUT\n", stderr);
        return 2;
    }
    EngineRuntime runtime;
    fixtures::LoadLibraries();
    const std::wstring output = SystemToWide(argv[2]);
    const std::wstring name = ExtractFileNameW(output);
    const size_t dot = name.rfind(L'.');
    const core::ExamplePageKind* kind = core::ExamplePageFor("", dot == std::wstring::npos ? L"" : name.substr(dot));
    int width = 0, height = 0;
    if (!kind || !core::ReadOutputPictureSize(output, width, height, kind->DisplayShape)) {
        std::fprintf(stderr, "%s: no page for this file or no picture in it\n", argv[2]);
        return 1;
    }
    const std::wstring page =
        core::WriteExamplePage(*kind, SystemToWide(argv[1]), output, std::to_string(width), std::to_string(height));
    if (page.empty()) {
        std::fprintf(stderr, "%s: no page was written\n", argv[2]);
        return 1;
    }
    std::printf("%s\n", WideToSystem(page).c_str());
    return 0;
}
