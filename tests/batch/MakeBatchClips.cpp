// Writes the inputs of the batch tests: COUNT short clips named clip01.mp4, clip02.mp4, ...
// in FOLDER, one path a line on stdout.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "EngineRuntime.h"
#include "Fixtures.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fputs("usage: quorlane-batch-clips FOLDER COUNT [SECONDS]\n", stderr);
        return 2;
    }
    quorlane::EngineRuntime runtime;
    quorlane::fixtures::LoadLibraries();
    std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const int count = std::atoi(argv[2]);
    for (int i = 1; i <= count; ++i) {
        quorlane::fixtures::ClipSpec clipSpec = quorlane::fixtures::Mp4Clip();
        char name[32];
        std::snprintf(name, sizeof name, "clip%02d.mp4", i);
        clipSpec.name = name;
        clipSpec.seconds = argc == 4 ? std::atof(argv[3]) : 1.0;
        std::printf("%s\n", quorlane::fixtures::MakeClip(folder, clipSpec).c_str());
    }
    return 0;
}
