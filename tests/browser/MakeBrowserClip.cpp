// Writes a clip the browser test converts: moving picture and a steady tone, long enough for
// two screenshots two seconds apart while the sound plays.
//   quorlane-browser-clip FOLDER [NAME WIDTH HEIGHT]   (default clip.mp4, 320 x 240)
#include <cstdio>
#include <cstdlib>

#include "EngineRuntime.h"
#include "Fixtures.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 5) {
        std::fputs("usage: quorlane-browser-clip FOLDER [NAME WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    quorlane::EngineRuntime runtime;
    quorlane::fixtures::LoadLibraries();
    quorlane::fixtures::ClipSpec clipSpec = quorlane::fixtures::Mp4Clip();
    clipSpec.name = argc == 5 ? argv[2] : "clip.mp4";
    clipSpec.width = argc == 5 ? std::atoi(argv[3]) : 320;
    clipSpec.height = argc == 5 ? std::atoi(argv[4]) : 240;
    clipSpec.seconds = 12.0;
    clipSpec.sampleRate = 44100;
    std::string folder = argv[1];
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::printf("%s\n", quorlane::fixtures::MakeClip(folder, clipSpec).c_str());
    return 0;
}
