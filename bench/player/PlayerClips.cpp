// Writes the player benchmark's marked clips (numbered pictures, a flash and a click every second)
// with the tests' own generator:
//   quorlane-bench-player-clips sync DIR [RATE CHANNELS]
//       sync-360p25-62s-RATE-CHANNELS.mkv: 640x360, 25 fps, 62 s, 16-bit PCM sound (no encoder
//       delay: the file is in step to the sample); 44100 Hz stereo unless told
//   quorlane-bench-player-clips seek DIR    seek-720p30-60s.mp4: 1280x720, 30 fps, a keyframe every 2 s, grain
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <exception>

#include "EngineRuntime.h"
#include "MarkedClip.h"

int main(int argc, char** argv)
{
    const bool sync = argc >= 2 && std::strcmp(argv[1], "sync") == 0;
    if (!(sync && (argc == 3 || argc == 5)) && !(argc == 3 && std::strcmp(argv[1], "seek") == 0)) {
        std::fprintf(stderr, "usage: %s sync DIR [RATE CHANNELS] | seek DIR\n", argv[0]);
        return 2;
    }
    quorlane::EngineRuntime runtime;
    try {
        quorlane::fixtures::MarkedClipSpec clipSpec;
        if (sync) {
            clipSpec.sampleRate = argc == 5 ? std::atoi(argv[3]) : 44100;
            clipSpec.channels = argc == 5 ? std::atoi(argv[4]) : 2;
            clipSpec.audioCodec = "pcm_s16le";
            clipSpec.name = "sync-360p25-62s-" + std::to_string(clipSpec.sampleRate) + "-" +
                            std::to_string(clipSpec.channels) + ".mkv";
            clipSpec.width = 640;
            clipSpec.height = 360;
            clipSpec.fps = 25;
            clipSpec.seconds = 62;
            clipSpec.keyframeInterval = 25;
        } else {
            clipSpec.name = "seek-720p30-60s.mp4";
            clipSpec.width = 1280;
            clipSpec.height = 720;
            clipSpec.fps = 30;
            clipSpec.seconds = 60;
            clipSpec.keyframeInterval = 60;
            clipSpec.grain = true;
        }
        std::printf("%s\n", quorlane::fixtures::MakeMarkedClip(argv[2], clipSpec).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
