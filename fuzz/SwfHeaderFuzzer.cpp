// The SWF header repair over arbitrary bytes: it must refuse or patch, never read or write
// outside the file, and a patched header must describe the file on a second pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "SwfHeaderFix.h"

using namespace quorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Start();
    const std::string path = fuzz::WriteScratchFile("movie.swf", data, size);
    const TSwfRepair first = RepairSwfHeader(path);
    if (first.Result == TSwfRepairResult::srPatched) {
        const TSwfRepair second = RepairSwfHeader(path);
        if (second.Result != TSwfRepairResult::srUnchanged) std::abort();
    }
    return 0;
}
