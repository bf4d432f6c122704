// Shared start of the fuzz targets: the libraries bound once, the log silenced, a scratch folder
// as the current directory, and the options that touch files outside it kept away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorlane::fuzz {

// Loads the converter libraries, silences the log and enters a fresh scratch folder (once).
void Start();
// The scratch folder, with a trailing "/".
const std::string& ScratchDir();
// Writes the bytes to a file in the scratch folder and returns its path.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

// Options that write files at given paths, read preset files or load code.
bool IsKeptOut(const std::string& optionName);
// The option lines of `text` without the kept-out ones.
std::string WithoutKeptOut(const std::string& text);

}  // namespace quorlane::fuzz
