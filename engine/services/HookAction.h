// What a before-hook callback decides for one picture; shared by the job and the component's events.
#pragma once

#include <cstdint>

namespace quorlane {

// Stored as a 32-bit value.
enum THookAction : int32_t { haContinue = 0, haIgnore = 1, haStop = 2 };

}  // namespace quorlane
