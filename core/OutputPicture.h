// The picture size a finished output file states in its header: what a page must embed, which
// may differ from the preset's numbers (the letterbox's bands are part of the picture, and a
// task's own fields may change the size).
#pragma once

#include <string>

namespace quorlane::core {

// False when the file cannot be read or has no video; the sizes are then left alone. With
// displayShape, the size a browser's video player shows (see StretchToDisplayShape).
bool ReadOutputPictureSize(const std::wstring& fileName, int& width, int& height, bool displayShape = false);

// Stretches one side of a stored picture to its display aspect (width ÷ height as shown), as
// HTML5 video players do: the width for wide pixels, the height for tall ones. An aspect of 0
// (pixels of unknown shape) leaves the sizes alone.
void StretchToDisplayShape(int& width, int& height, double displayAspect);

}  // namespace quorlane::core
