// Input opening and the probe over arbitrary bytes, through the engine's own I/O: the file's
// wide name does not survive the C locale, so both open it as a "unicode:utf8:" name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AVProbe.h"
#include "FFmpeg.h"
#include "FuzzSupport.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

using namespace quorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Start();
    const std::string path = fuzz::WriteScratchFile("input-\xc3\xa9t\xc3\xa9.bin", data, size);
    const std::wstring wide = FromLibraryName(std::string(UnicodePrefix) + path);
    // The point of the name: both openings must take the engine's own I/O.
    if (!IsUnicodeLibraryName(ToLibraryName(wide))) std::abort();

    {
        TAVProbe probe;
        if (probe.LoadFile(wide)) {
            (void)probe.GetFileStreamInfo();
            (void)probe.GetFileSize();
            for (int i = -1; i < probe.StreamCount(); ++i) (void)probe.GetVideoStreamInfo(i);
        }
        probe.CloseFile();
    }

    TCustomFFmpeg job;
    job.Reset();
    try {
        job.OpenInputFile(ToLibraryName(wide));
        (void)job.DetectTargetNorm();
    } catch (const FFmpegException&) {
    }
    job.ReleaseInputFiles();
    return 0;
}
