// The orderly stop of rilk's tasks.
#ifndef WB_RILK_STOP_H
#define WB_RILK_STOP_H

#include <cstdint>

// Takes the registered tasks from the task manager, the task of thread
// `firstThreadId` first (0: none), then the others in the reverse of their
// start order, and, from the calling thread, raises each to the main
// thread's priority and sends it the Shutdown request; waits at most
// `timeoutMs` for each one's confirmation and names every task that did not
// confirm on standard error. Returns the number of those. rilk stops master
// control first (note 1).
uint32_t WB_RilkStopTasks(uint32_t timeoutMs, uint32_t firstThreadId = 0);

// Notes
// 1. Master control brings the tasks up with their Init requests. A stop
//    that comes while it still does (a stop signal early in the start)
//    would otherwise reach a task before its Init request: the task would
//    open its pipes and ports after its Shutdown and leave the pipe names
//    behind. Once master control has confirmed its Shutdown it sends no
//    more requests, and every Init request it sent lies in the task's queue
//    before the Shutdown request that follows.

#endif
