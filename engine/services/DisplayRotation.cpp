/*
 * Reads a stream's display-matrix side data and rounds its angle to a clockwise quarter turn, or
 * answers 0.
 */
#include "DisplayRotation.h"

#include <cmath>

#include "FFmpegEntryPoints.h"

namespace quorlane {

int StreamDisplayRotation(const AVStream* stream)
{
    if (!stream) return 0;
    size_t size = 0;
    const uint8_t* data = ff::av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A display matrix is nine 32-bit values; shorter side data is ignored.
    if (!data || size < 9 * sizeof(int32_t)) return 0;
    // The library answers the counter-clockwise angle; the turn to apply is clockwise.
    const double angle = -ff::av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
    if (!std::isfinite(angle)) return 0;
    double turn = std::fmod(angle, 360.0);
    if (turn < 0) turn += 360.0;
    const long quarter = std::lround(turn / 90.0);
    // Only angles within 1° of a quarter turn count: 89.4 gives 90, while 45 rounds to 90 but is
    // refused and gives 0.
    if (std::fabs(turn - quarter * 90.0) > 1.0) return 0;
    // The modulo folds 359.6, whose nearest quarter is 4, to 0.
    return static_cast<int>((quarter * 90) % 360);
}

}  // namespace quorlane
