// Writes the clip the browser test converts: moving picture and a steady tone, long enough for
// two screenshots two seconds apart while the sound plays.
#include <cstdio>

#include "EngineRuntime.h"
#include "Fixtures.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: quorlane-browser-clip FOLDER\n", stderr);
        return 2;
    }
    quorlane::EngineRuntime runtime;
    quorlane::fixtures::LoadLibraries();
    quorlane::fixtures::ClipSpec spec = quorlane::fixtures::Mp4Clip();
    spec.name = "clip.mp4";
    spec.width = 320;
    spec.height = 240;
    spec.seconds = 12.0;
    spec.sampleRate = 44100;
    std::string folder = argv[1];
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::printf("%s\n", quorlane::fixtures::MakeClip(folder, spec).c_str());
    return 0;
}
