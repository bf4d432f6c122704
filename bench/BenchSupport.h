// Shared by the two benchmark programs: owners of library objects, error texts, library start-up.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "EntryPoints.h"
#include "FFmpegLoader.h"
#include "LibraryPtr.h"
#include "MyUtils.h"

namespace quorlane::bench {

using InputPtr = InputContextPtr;
using OutputPtr = OutputContextPtr;
using CodecPtr = CodecContextPtr;
using ScalerPtr = SwsPtr;
using ResamplerPtr = SwrPtr;
using FifoPtr = AudioFifoPtr;

// Throws with the library's text when err is negative; returns err otherwise.
inline int check(int err, const char* what)
{
    if (err >= 0) return err;
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    ff::av_strerror(err, buf, sizeof buf);
    throw std::runtime_error(std::string(what) + ": " + buf);
}

inline int openCodec(AVCodecContext* c, const AVCodec* codec, AVDictionary** options = nullptr)
{
    std::lock_guard<std::mutex> lock(CodecLock());
    return ff::avcodec_open2(c, codec, options);
}

// The converter's library set, bound from the program's Dll/ folder as quorlane-cli does.
inline void loadLibraries()
{
    FFLoader().SetLibraryPath(ApplicationFolder() + L"Dll/");
    if (!FFLoader().Load(ConverterLibraries)) throw std::runtime_error(FFLoader().LastErrMsg());
}

}  // namespace quorlane::bench
