// The picture an HTML5 video page shows before the video plays: the output's first frame,
// encoded as a JPEG by the media libraries (which the caller has loaded).
#pragma once

#include <optional>
#include <string>

namespace quorlane::core {

// The JPEG's bytes at the picture's display shape; nothing, with the reason in error, when the
// file has no picture to decode or the libraries are not loaded.
std::optional<std::string> FirstFrameJpeg(const std::wstring& videoFile, std::string& error);

}  // namespace quorlane::core
