// The picture size a finished output file states in its header: what a page must embed, which
// may differ from the preset's numbers (the letterbox's bands are part of the picture, and a
// task's own fields may change the size).
#pragma once

#include <string>

namespace quorlane::core {

// False when the file cannot be read or has no video; the sizes are then left alone.
bool ReadOutputPictureSize(const std::wstring& fileName, int& width, int& height);

}  // namespace quorlane::core
