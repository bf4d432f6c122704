// Every entry-point table: the converter's libraries (ff::) and SDL (sdl::).
#pragma once

#include "FFmpegEntryPoints.h"
#include "SdlEntryPoints.h"
