// Writes COUNT small clips for the batch benchmarks: DIR/clipNNN.avi, 320x240 25 fps MPEG-4 with
// MP3, SECONDS long, made by the tests' own generator.
//   quorlane-bench-small-clips DIR COUNT SECONDS
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "EngineRuntime.h"
#include "Fixtures.h"
#include "MyUtils.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIR COUNT SECONDS\n", argv[0]);
        return 2;
    }
    quorlane::EngineRuntime runtime;
    try {
        quorlane::fixtures::ClipSpec clipSpec = quorlane::fixtures::AviClip();
        clipSpec.width = 320;
        clipSpec.height = 240;
        clipSpec.seconds = std::atof(argv[3]);
        for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
            clipSpec.name = quorlane::Format("clip%03d.avi", i);
            quorlane::fixtures::MakeClip(argv[1], clipSpec);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
