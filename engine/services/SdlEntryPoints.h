// One process-wide pointer per SDL entry point (the player's library set), typed from the
// installed headers. Call sites always qualify: sdl::SDL_Init(...).
#pragma once

#include <SDL2/SDL.h>

#include "stubs/SDLStubs.h"

#define QUORLANE_DECLARE_ENTRY(name) inline decltype(&::name) name = nullptr;

namespace sdl {
SDL_ENTRIES(QUORLANE_DECLARE_ENTRY)
}  // namespace sdl

#undef QUORLANE_DECLARE_ENTRY
