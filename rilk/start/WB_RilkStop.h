// The orderly stop of rilk's tasks.
#ifndef WB_RILK_STOP_H
#define WB_RILK_STOP_H

#include <cstdint>

// Takes the registered tasks from the task manager in the reverse of their
// start order and, from the calling thread, sends each the Shutdown request;
// waits at most `timeoutMs` for each one's confirmation and names every task
// that did not confirm on standard error. Returns the number of those.
uint32_t WB_RilkStopTasks(uint32_t timeoutMs);

#endif
