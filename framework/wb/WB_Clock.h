// The monotonic counter of the process: the time base of every timer.
// Counts are nanoseconds of CLOCK_MONOTONIC, so a change of the wall clock
// does not move timers.
#ifndef WB_CLOCK_H
#define WB_CLOCK_H

#include <cstdint>

// Counts per second; false when the system has no monotonic counter.
bool WB_QueryPerformanceFrequency(uint64_t& countsPerSecond);
uint64_t WB_QueryPerformanceCounter();

#endif
