// The turn a stream's display matrix asks for: phones store a portrait clip as a landscape
// picture plus a matrix that turns it, and players show it turned.
#pragma once

struct AVStream;

namespace quorlane {

// Clockwise quarter turn in degrees (0, 90, 180 or 270) that shows the stream's pictures as the
// file means them; 0 without a display matrix or when its angle is not a quarter turn (such
// pictures are kept as coded). Mirroring in the matrix is not applied.
int StreamDisplayRotation(const AVStream* stream);

// Whether a turn by `degrees` exchanges width and height.
inline bool RotationSwapsSides(int degrees) { return degrees == 90 || degrees == 270; }

}  // namespace quorlane
