/*
 * Gathers the runtime version numbers of the loaded media libraries and SDL into one list of names
 * and packed numbers.
 */
#include "LibraryVersions.h"

#include "EntryPoints.h"

namespace quorlane {

std::vector<TLibraryVersion> LoadedLibraryVersions()
{
    SDL_version sv{};
    sdl::SDL_GetVersion(&sv);
    // SDL's three parts are packed the same way as the others, so 2.0.20 gives 0x020014.
    return {{"avcodec", ff::avcodec_version()},
            {"avformat", ff::avformat_version()},
            {"avutil", ff::avutil_version()},
            {"avfilter", ff::avfilter_version()},
            {"swscale", ff::swscale_version()},
            {"swresample", ff::swresample_version()},
            {"SDL", unsigned(sv.major) << 16 | unsigned(sv.minor) << 8 | sv.patch}};
}

}  // namespace quorlane
