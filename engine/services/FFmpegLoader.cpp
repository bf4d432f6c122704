/*
 * Loads the media libraries and SDL, and fills the ff:: and sdl:: entry-point pointers from their
 * exported symbols. Each library has a row in LibraryTable with its file-name parts and a
 * bind/clear pair generated from its entry list. LoadOne opens the file, binds every entry, and on
 * any missing symbol clears the pointers and closes the handle again. Load and Unload walk a set
 * of libraries in table order. A failure in Load unloads the whole requested set, including
 * libraries that earlier calls had already loaded.
 */
#include "FFmpegLoader.h"

#include <dlfcn.h>

#include <stdexcept>

#include "Check.h"
#include "EngineRuntime.h"
#include "EntryPoints.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace quorlane {
namespace {

template <class Pointer>
void ResolveEntry(const std::string& fileName, void* handle, const char* entry, Pointer& target)
{
    // Clears any earlier error, so the dlerror after a null dlsym describes this lookup.
    dlerror();
    void* symbol = dlsym(handle, entry);
    if (!symbol) {
        const char* why = dlerror();
        throw std::runtime_error(
            Format("Load function %s@%s error: %s", entry, fileName.c_str(), why ? why : "symbol not found"));
    }
    target = reinterpret_cast<Pointer>(symbol);
}

#define QUORLANE_BIND_FF(name) ResolveEntry(file, handle, #name, ff::name);
#define QUORLANE_BIND_SDL(name) ResolveEntry(file, handle, #name, sdl::name);
#define QUORLANE_CLEAR_FF(name) ff::name = nullptr;
#define QUORLANE_CLEAR_SDL(name) sdl::name = nullptr;

// Generates BindX, which resolves every entry of the list in order and throws at the first missing
// one, and ClearX, which sets them all to null.
#define QUORLANE_LIBRARY_BINDING(Id, LIST, BIND, CLEAR)                                        \
    void Bind##Id([[maybe_unused]] const std::string& file, [[maybe_unused]] void* handle) { LIST(BIND) } \
    void Clear##Id() { LIST(CLEAR) }

QUORLANE_LIBRARY_BINDING(AVCodec, AVCODEC_ENTRIES, QUORLANE_BIND_FF, QUORLANE_CLEAR_FF)
QUORLANE_LIBRARY_BINDING(AVDevice, AVDEVICE_ENTRIES, QUORLANE_BIND_FF, QUORLANE_CLEAR_FF)
QUORLANE_LIBRARY_BINDING(AVFilter, AVFILTER_ENTRIES, QUORLANE_BIND_FF, QUORLANE_CLEAR_FF)
QUORLANE_LIBRARY_BINDING(AVFormat, AVFORMAT_ENTRIES, QUORLANE_BIND_FF, QUORLANE_CLEAR_FF)
QUORLANE_LIBRARY_BINDING(AVUtil, AVUTIL_ENTRIES, QUORLANE_BIND_FF, QUORLANE_CLEAR_FF)
QUORLANE_LIBRARY_BINDING(SwScale, SWSCALE_ENTRIES, QUORLANE_BIND_FF, QUORLANE_CLEAR_FF)
QUORLANE_LIBRARY_BINDING(SwResample, SWRESAMPLE_ENTRIES, QUORLANE_BIND_FF, QUORLANE_CLEAR_FF)
QUORLANE_LIBRARY_BINDING(MyUtil, MYUTIL_ENTRIES, QUORLANE_BIND_FF, QUORLANE_CLEAR_FF)
QUORLANE_LIBRARY_BINDING(SDL, SDL_ENTRIES, QUORLANE_BIND_SDL, QUORLANE_CLEAR_SDL)

struct TLibraryItem {
    TLibrary Id;
    const wchar_t* Name;
    int Version;  // -1: the file name carries no version
    void (*Bind)(const std::string& file, void* handle);
    void (*Clear)();
};

// The Linux file name is "lib" + Name + ".so" [+ "." + Version].
constexpr TLibraryItem LibraryTable[LibraryCount] = {
    {libAVCodec, L"avcodec", 59, BindAVCodec, ClearAVCodec},
    {libAVDevice, L"avdevice", 59, BindAVDevice, ClearAVDevice},
    {libAVFilter, L"avfilter", 8, BindAVFilter, ClearAVFilter},
    {libAVFormat, L"avformat", 59, BindAVFormat, ClearAVFormat},
    {libAVUtil, L"avutil", 57, BindAVUtil, ClearAVUtil},
    {libSwScale, L"swscale", 6, BindSwScale, ClearSwScale},
    {libSwResample, L"swresample", 4, BindSwResample, ClearSwResample},
    {libMyUtil, L"myutil", -1, BindMyUtil, ClearMyUtil},
    {libSDL, L"SDL2-2.0", 0, BindSDL, ClearSDL},
};

}  // namespace

TFFmpegLoader::TFFmpegLoader() = default;
TFFmpegLoader::~TFFmpegLoader() = default;  // libraries once loaded stay loaded

std::wstring TFFmpegLoader::LibraryFileName(TLibrary lib) const
{
    // A file name set in status_ overrides the built one. Otherwise avcodec gives
    // "libavcodec.so.59", and myutil, which has no version, gives "libmyutil.so".
    if (!status_[lib].FileName.empty()) return status_[lib].FileName;
    const TLibraryItem& item = LibraryTable[lib];
    std::wstring name = L"lib" + std::wstring(item.Name) + L".so";
    if (item.Version >= 0) name += L"." + std::to_wstring(item.Version);
    return name;
}

bool TFFmpegLoader::LoadOne(TLibrary lib)
{
    Status& st = status_[lib];
    const std::wstring fileName = LibraryFileName(lib);
    // When the library is already loaded and bound, both steps are skipped and only the hooks at
    // the end run again.
    if (!st.Handle) {
        std::wstring pathPart = ExtractFilePathW(fileName);
        std::wstring namePart = ExtractFileNameW(fileName);
        // A bare file name is looked up in libraryPath_ when one is set; a name that carries its
        // own folder keeps that folder.
        std::wstring folder =
            pathPart.empty() && !libraryPath_.empty() ? IncludeTrailingBackslashW(libraryPath_) : pathPart;
        std::string why;
        st.Handle = LoadLibraryInPath(folder, namePart, why);
        if (!st.Handle) {
            lastErrMsg_ = Format("Load library %s error: %s", WideToSystem(folder + namePart).c_str(), why.c_str());
            return false;
        }
    }
    if (!st.Bound) {
        try {
            LibraryTable[lib].Bind(WideToSystem(fileName), st.Handle);
            st.Bound = true;
        } catch (const std::exception& e) {
            lastErrMsg_ = e.what();
            LibraryTable[lib].Clear();  // entries resolved before the missing one are not kept
        }
    }
    if (!st.Bound) {
        // UnloadOne also closes the handle just opened, so a failed library leaves neither
        // pointers nor a handle behind.
        UnloadOne(lib);
        return false;
    }
    // The log hook needs libavutil's entries, so it is installed right after that library binds.
    if (lib == libAVUtil && hookLog_) InstallLibraryLogCallback();
    if (lib == libAVFormat) RegisterUnicodeProtocol();
    return true;
}

bool TFFmpegLoader::IsLoaded(TLibrary lib) const { return status_[lib].Handle && status_[lib].Bound; }

void TFFmpegLoader::UnloadOne(TLibrary lib)
{
    Status& st = status_[lib];
    // Pointers are cleared before the handle closes, so no entry is left pointing into an unmapped
    // library.
    if (st.Bound) {
        LibraryTable[lib].Clear();
        st.Bound = false;
    }
    if (st.Handle) {
        dlclose(st.Handle);
        st.Handle = nullptr;
    }
}

bool TFFmpegLoader::Load(TLibraries libs)
{
    QUORLANE_CHECK(!libs.empty() && "empty library set");
    for (int i = 0; i < LibraryCount; ++i) {
        auto lib = static_cast<TLibrary>(i);
        // A failure undoes the whole requested set, including libraries that earlier calls had
        // loaded.
        if (libs.contains(lib) && !LoadOne(lib)) {
            Unload(libs);
            return false;
        }
    }
    return true;
}

bool TFFmpegLoader::Loaded(TLibraries libs) const
{
    QUORLANE_CHECK(!libs.empty() && "empty library set");
    for (int i = 0; i < LibraryCount; ++i) {
        auto lib = static_cast<TLibrary>(i);
        if (libs.contains(lib) && !IsLoaded(lib)) return false;
    }
    return true;
}

void TFFmpegLoader::Unload(TLibraries libs)
{
    QUORLANE_CHECK(!libs.empty() && "empty library set");
    for (int i = 0; i < LibraryCount; ++i) {
        auto lib = static_cast<TLibrary>(i);
        if (libs.contains(lib)) UnloadOne(lib);
    }
}

}  // namespace quorlane
