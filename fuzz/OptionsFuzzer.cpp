// The job's option dispatcher fed with name/value sequences: one option a line, "name=value" or
// "name" alone; a leading dash is dropped as the command line does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FFmpeg.h"
#include "FuzzSupport.h"

using namespace quorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Start();
    const std::string text(reinterpret_cast<const char*>(data), size);
    TCustomFFmpeg job;
    job.Reset();
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = line.find('=');
        std::string name = line.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (!name.empty() && name[0] == '-') name.erase(0, 1);
        if (name.empty() || fuzz::IsKeptOut(name)) continue;
        try {
            job.ApplyOption(name, value);
        } catch (const FFmpegException&) {
            // A refusal is an answer; the job must stay usable.
        }
    }
    (void)DumpOptionFields(job);
    job.Reset();
    return 0;
}
