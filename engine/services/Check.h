// Checks of programming errors that hold in every build, NDEBUG or not: a failed check names
// itself on stderr and aborts, as a failed assert would.
#pragma once

namespace quorlane {

[[noreturn]] void CheckFailed(const char* expression, const char* file, int line);

}  // namespace quorlane

#define QUORLANE_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::quorlane::CheckFailed(#condition, __FILE__, __LINE__))
