// The versions of the loaded libraries, for front ends that report them without the libraries'
// headers.
#pragma once

#include <string>
#include <vector>

namespace quorlane {

struct TLibraryVersion {
    std::string Name;
    unsigned Version = 0;  // major << 16 | minor << 8 | micro
};

// Both library sets must be loaded: the converter's libraries, then SDL.
std::vector<TLibraryVersion> LoadedLibraryVersions();

}  // namespace quorlane
