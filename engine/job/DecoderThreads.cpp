#include "DecoderThreads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quorlane {

int AvailableCores()
{
    // The affinity mask, not the machine's count: a container or taskset may give us fewer.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int SpareDecoderThreads(int runningTasks, int cores)
{
    return std::max(1, cores / std::max(1, runningTasks));
}

}  // namespace quorlane
