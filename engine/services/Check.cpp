#include "Check.h"

#include <cstdio>
#include <cstdlib>

namespace quorlane {

void CheckFailed(const char* expression, const char* file, int line)
{
    // The log may be what broke; stderr is all that is sure to be there.
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

}  // namespace quorlane
