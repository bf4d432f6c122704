// Threads of the player that call SDL. SDL keeps data of its own for every thread that calls it
// (its error text) and frees it only for the threads it started; these free it as they end, so a
// playback's threads leave nothing behind.
#pragma once

#include <thread>
#include <utility>

#include "EntryPoints.h"

namespace quorlane {

template <class Body, class... Args>
std::thread StartSdlThread(Body&& body, Args&&... args)
{
    return std::thread(
        [](auto body, auto... args) {
            std::move(body)(std::move(args)...);
            if (sdl::SDL_TLSCleanup) sdl::SDL_TLSCleanup();
        },
        std::forward<Body>(body), std::forward<Args>(args)...);
}

}  // namespace quorlane
