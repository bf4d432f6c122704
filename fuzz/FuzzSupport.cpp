/*
 * Prepares the process for the fuzz targets and filters the options they may pass on. Start builds
 * the engine runtime, binds the libraries, silences their log and makes a fresh folder under /tmp
 * the current directory. ScratchDir and WriteScratchFile build on the folder Start recorded, so
 * Start must run first. IsKeptOut and WithoutKeptOut drop the options listed in keptOut.
 */
#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "EngineRuntime.h"
#include "FFmpegLogger.h"
#include "Fixtures.h"
#include "TaskOptions.h"

namespace quorlane::fuzz {

namespace {
// Empty until Start has made the folder, so it also tells whether Start has run.
std::string scratch;
}

void Start()
{
    if (!scratch.empty()) return;
    // Lives as long as the process, as the program's own start-up does.
    static EngineRuntime* runtime = new EngineRuntime;
    (void)runtime;
    fixtures::LoadLibraries();
    FFLogger().SetLogLevel(llQuiet);
    InstallLibraryLogCallback();
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array, not a
    // literal.
    char pattern[] = "/tmp/quorlane-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("fuzz: cannot make a scratch folder");
    scratch = std::string(pattern) + "/";
    // Relative names the options might create land here.
    if (::chdir(pattern) != 0) throw std::runtime_error("fuzz: cannot enter the scratch folder");
}

const std::string& ScratchDir() { return scratch; }

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = scratch + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("fuzz: cannot write " + path);
    // With size zero nothing is written and the file is left empty, so data is never read.
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        throw std::runtime_error("fuzz: cannot write " + path);
    }
    std::fclose(f);
    return path;
}

// Strips every leading dash, so "--vstats" matches "vstats"; the match is exact, so "vstatsx"
// passes.
bool IsKeptOut(const std::string& optionName)
{
    std::string name = optionName;
    while (!name.empty() && name[0] == '-') name.erase(0, 1);
    static const char* const keptOut[] = {"vstats", "vstats_file", "passlogfile", "vhook", "apre", "vpre",
                                          "spre",   "i"};
    for (const char* k : keptOut)
        if (name == k) return true;
    return false;
}

std::string WithoutKeptOut(const std::string& text)
{
    std::string kept;
    for (const TOptionLine& line : ParseOptionLines(text)) {
        if (IsKeptOut(line.Name)) continue;
        // Every kept line is written back as "Name=Value"; an empty Value gives "Name=".
        kept += line.Name + "=" + line.Value + "\n";
    }
    return kept;
}

}  // namespace quorlane::fuzz
