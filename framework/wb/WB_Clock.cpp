// The monotonic counter.
#include "WB_Clock.h"

#include <time.h>

bool WB_QueryPerformanceFrequency(uint64_t& countsPerSecond)
{
    timespec resolution{};
    // The resolution itself is unused; only failure matters, and it leaves countsPerSecond
    // untouched.
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0)
        return false;
    countsPerSecond = 1000000000ull;
    return true;
}

uint64_t WB_QueryPerformanceCounter()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}
