/*
 * Starts the engine's process-wide services in one object: the main-thread mark, the engine's FPU
 * control word, the codec lock, the library loader and the log list. FFLoader and CodecLock hand
 * these out, and they abort through QUORLANE_CHECK when no runtime exists. Only one instance may
 * exist at a time.
 */
#include "EngineRuntime.h"

#include <memory>
#include <mutex>

#include "Check.h"
#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "Fpu.h"
#include "MainThread.h"

namespace quorlane {
namespace {

EngineRuntime* current = nullptr;
std::unique_ptr<std::mutex> codecLock;
std::unique_ptr<TFFmpegLoader> loader;
FpuControlWord savedFpu;

}  // namespace

EngineRuntime::EngineRuntime()
{
    QUORLANE_CHECK(!current && "the engine services are started once");
    current = this;
    SetMainThread();
    savedFpu = SetEngineFpuControlWord();
    codecLock = std::make_unique<std::mutex>();
    loader = std::make_unique<TFFmpegLoader>();
    StartLogList();
}

EngineRuntime::~EngineRuntime()
{
    ShutdownLogList();
    { std::lock_guard guard(*codecLock); }  // nobody may still be inside
    codecLock.reset();
    RestoreFpuControlWord(savedFpu);
    loader.reset();
    current = nullptr;
}

bool EngineRuntime::Running() { return current != nullptr; }

TFFmpegLoader& FFLoader()
{
    QUORLANE_CHECK(loader && "engine services not started");
    return *loader;
}

std::mutex& CodecLock()
{
    QUORLANE_CHECK(codecLock && "engine services not started");
    return *codecLock;
}

}  // namespace quorlane
